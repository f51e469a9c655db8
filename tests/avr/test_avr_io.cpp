// Port B, the external interrupts, both timers and the USI, each proven by an avr-gcc program
// (avr/tests/io_*.c) whose results the test reads from SRAM or times on the pins.
#include "attiny85/attiny85.h"
#include "tests/support/avrprogram.h"

#include <QtTest>

#include <vector>

using namespace korvalin::avr;

namespace {

constexpr std::uint16_t CaseAddr = 0x60;
constexpr std::uint16_t OutAddr = 0x61;
constexpr Picos CyclePs = 1'000'000; // the factory clock: 8 MHz RC / 8
constexpr Picos StartUp = ms(70); // 14 CK + 64 ms from power-on, and some

// A chip running one io_* program in one of its cases (IO_CASE), with every pin change
// recorded; `inputsHigh` are the pins the outside holds high from the start.
struct Bench {
    korvalin::test::AvrProgram program;
    Attiny85& chip;

    Bench(const char* name, int caseNo, std::uint8_t inputsHigh = 0, std::uint8_t fuseHigh = 0xDF)
        : program(QString::fromLatin1(name))
        , chip(program.chip)
    {
        if (!program.ok())
            qFatal("%s", qPrintable(program.error));
        chip.fuses().high = fuseHigh;
        for (int p = 0; p < 6; ++p)
            chip.setPinInput(p, (inputsHigh >> p) & 1);
        chip.powerOn();
        chip.core().data()[CaseAddr] = static_cast<std::uint8_t>(caseNo);
    }
    void runFor(Picos t) { chip.runUntil(chip.now() + t); }
    std::uint8_t out(int i) { return chip.core().data()[OutAddr + i]; }

    std::vector<PinDrive> drives(int pin) const
    {
        std::vector<PinDrive> seen;
        for (const auto& c : program.pins)
            if (c.pin == pin)
                seen.push_back(c.drive);
        return seen;
    }
    // The drive of a pin at time t, from the changes recorded.
    PinDrive driveAt(int pin, Picos t) const
    {
        PinDrive d = PinDrive::Floating;
        for (const auto& c : program.pins)
            if (c.pin == pin && c.at <= t)
                d = c.drive;
        return d;
    }

    // Period and high time of the last complete cycle of a pin's output, in picoseconds.
    std::pair<Picos, Picos> lastCycle(int pin) const
    {
        std::vector<Picos> rises, falls;
        for (const auto& c : program.pins)
            if (c.pin == pin)
                (c.drive == PinDrive::High ? rises : falls).push_back(c.at);
        if (rises.size() < 2)
            return {0, 0};
        const Picos rise = rises[rises.size() - 2];
        Picos fall = 0;
        for (Picos f : falls)
            if (f > rise && fall == 0)
                fall = f;
        return {rises.back() - rise, fall - rise};
    }
};

} // namespace

class TestAvrIo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portRegisters_data();
    void portRegisters();
    void pullUpsAndPud();
    void resetPinAsIo_data();
    void resetPinAsIo();
    void inputSynchronizer();
    void externalInterrupts_data();
    void externalInterrupts();
    void timerWaveforms_data();
    void timerWaveforms();
    void pinChangesInTimeOrder();
    void timerInterrupts_data();
    void timerInterrupts();
    void timer0PrescalerHold();
    void timer0ExternalClock();
    void usiThreeWire();
    void usiSoftwareStrobes();
    void usiStartCondition();
    void usiTimer0Clock();
    void usiWireModePullUps_data();
    void usiWireModePullUps();
    void powerReductionShutsModulesDown_data();
    void powerReductionShutsModulesDown();
};

void TestAvrIo::portRegisters_data()
{
    QTest::addColumn<int>("caseNo");
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // out PORTB; in PINB reads the old level, one cycle later the new one.
    QTest::newRow("own output one cycle late") << 0 << 0 << 0x01 << 0x00 << 0x01;
    QTest::newRow("PINB write toggles PORTB; SBI one bit") << 1 << 0 << 0x3F << 0x02 << 0x03;
    QTest::newRow("DIDR0 reads 0") << 3 << 0x04 << 0x04 << 0x04 << 0x00;
}

void TestAvrIo::portRegisters()
{
    QFETCH(int, caseNo);
    QFETCH(int, inputs);
    QFETCH(int, mask);
    QFETCH(int, first);
    QFETCH(int, second);
    Bench b("io_port", caseNo, static_cast<std::uint8_t>(inputs));
    b.runFor(StartUp + ms(1));
    QCOMPARE(b.out(0) & mask, first);
    QCOMPARE(b.out(1) & mask, second);
}

void TestAvrIo::pullUpsAndPud()
{
    Bench b("io_port", 2);
    // The outside answers a pull-up with a high level, from inside the change report.
    const auto record = b.chip.onPinChange;
    b.chip.onPinChange = [&](int pin, PinDrive d, Picos t) {
        record(pin, d, t);
        b.chip.setPinInput(pin, d == PinDrive::PullUp || d == PinDrive::High);
    };
    b.runFor(StartUp + ms(1));
    QCOMPARE(b.out(0) & 0x0A, 0x0A);
    QCOMPARE(b.drives(1), (std::vector<PinDrive> {PinDrive::PullUp, PinDrive::Floating}));
    QCOMPARE(b.drives(3), (std::vector<PinDrive> {PinDrive::PullUp, PinDrive::Floating, PinDrive::High}));
    QCOMPARE(b.chip.pinDrive(0), PinDrive::Floating);
}

void TestAvrIo::resetPinAsIo_data()
{
    QTest::addColumn<bool>("rstdisbl");
    QTest::addColumn<int>("drive");
    QTest::addColumn<int>("pinb5");
    QTest::newRow("RESET: pull-up, reads 0") << false << int(PinDrive::PullUp) << 0;
    QTest::newRow("RSTDISBL: an output") << true << int(PinDrive::High) << 0x20;
}

void TestAvrIo::resetPinAsIo()
{
    QFETCH(bool, rstdisbl);
    QFETCH(int, drive);
    QFETCH(int, pinb5);
    Bench b("io_port", 4, 0x20, rstdisbl ? 0x5F : 0xDF);
    b.runFor(StartUp + ms(1));
    QCOMPARE(int(b.chip.pinDrive(5)), drive);
    QCOMPARE(b.out(0) & 0x20, pinb5);
}

// A level put on a pin at the start of a cycle shows in PINB from the next cycle on.
void TestAvrIo::inputSynchronizer()
{
    Bench b("io_port", 5);
    b.runFor(StartUp);
    Core& core = b.chip.core();
    const auto opcode = [&] { return b.chip.flash()[2 * core.pc()] | (b.chip.flash()[2 * core.pc() + 1] << 8); };
    while ((opcode() & 0xF000) != 0xC000) // to the RJMP that closes the burst of INs
        core.step();
    core.step();
    QCOMPARE(opcode() & 0xF800, 0xB000);
    const Cycle start = core.cycles();
    b.chip.setPinInput(3, true);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        core.step();
        seen.push_back((core.reg(16) >> 3) & 1);
    }
    QCOMPARE(core.cycles() - start, Cycle(3));
    QCOMPARE(seen, (std::vector<int> {0, 1, 1}));
}

void TestAvrIo::externalInterrupts_data()
{
    QTest::addColumn<int>("caseNo");
    QTest::addColumn<int>("initial");
    QTest::addColumn<QString>("changes"); // pin and level, 5 ms apart
    QTest::addColumn<int>("interrupts");
    QTest::addColumn<int>("wakeUps");
    QTest::newRow("pin change on PCMSK pins only") << 0 << 0 << "3H 3L 4H 4L 3H" << 3 << 0;
    QTest::newRow("INT0 falling edge") << 1 << 0x04 << "2L 2H 2L 2H" << 2 << 0;
    QTest::newRow("INT0 rising edge") << 2 << 0x04 << "2L 2H 2L 2H" << 2 << 0;
    QTest::newRow("INT0 any change") << 3 << 0x04 << "2L 2H 2L 2H" << 4 << 0;
    QTest::newRow("INT0 low level fires while held") << 6 << 0x04 << "2L" << 5 << 0;
    QTest::newRow("pin change wakes from power-down") << 4 << 0 << "3H" << 1 << 1;
    QTest::newRow("INT0 low level wakes from power-down") << 5 << 0x04 << "2L" << 1 << 1;
    QTest::newRow("INT0 edge does not wake from power-down") << 7 << 0x04 << "2L 2H" << 0 << 0;
}

void TestAvrIo::externalInterrupts()
{
    QFETCH(int, caseNo);
    QFETCH(int, initial);
    QFETCH(QString, changes);
    QFETCH(int, interrupts);
    QFETCH(int, wakeUps);
    Bench b("io_extint", caseNo, static_cast<std::uint8_t>(initial));
    b.runFor(StartUp);
    for (const QString& c : changes.split(' ')) {
        b.chip.setPinInput(c[0].digitValue(), c[1] == 'H');
        b.runFor(ms(5));
    }
    QCOMPARE(int(b.out(0)), interrupts);
    QCOMPARE(int(b.out(1)), wakeUps);
}

void TestAvrIo::timerWaveforms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("caseNo");
    QTest::addColumn<int>("pin");
    QTest::addColumn<qint64>("period"); // picoseconds
    QTest::addColumn<qint64>("high");
    const auto cycles = [](int n) { return qint64(n) * CyclePs; };
    const QString t0 = QStringLiteral("io_timer0"), t1 = QStringLiteral("io_timer1");
    QTest::newRow("T0 normal, toggle OC0A") << t0 << 0 << 0 << cycles(2 * 256 * 8) << cycles(256 * 8);
    QTest::newRow("T0 CTC, toggle OC0A") << t0 << 1 << 0 << cycles(2 * 100 * 8) << cycles(100 * 8);
    QTest::newRow("T0 CTC, toggle OC0B") << t0 << 1 << 1 << cycles(2 * 100 * 8) << cycles(100 * 8);
    QTest::newRow("T0 fast PWM OC0A") << t0 << 2 << 0 << cycles(256) << cycles(64);
    QTest::newRow("T0 fast PWM OC0B inverting") << t0 << 2 << 1 << cycles(256) << cycles(64);
    QTest::newRow("T0 phase correct OC0A") << t0 << 3 << 0 << cycles(510) << cycles(128);
    QTest::newRow("T0 phase correct OC0B") << t0 << 3 << 1 << cycles(510) << cycles(384);
    QTest::newRow("T0 fast PWM TOP=OCR0A, toggle OC0A") << t0 << 4 << 0 << cycles(200) << cycles(100);
    QTest::newRow("T0 fast PWM TOP=OCR0A, OC0B") << t0 << 4 << 1 << cycles(100) << cycles(25);
    QTest::newRow("T0 phase correct TOP=OCR0A, OC0B") << t0 << 5 << 1 << cycles(200) << cycles(50);
    QTest::newRow("T1 CTC with OCR1C, toggle OC1A") << t1 << 0 << 1 << cycles(800) << cycles(400);
    QTest::newRow("T1 PWM1A OC1A") << t1 << 1 << 1 << cycles(200) << cycles(50);
    QTest::newRow("T1 PWM1A complementary on PB0") << t1 << 1 << 0 << cycles(200) << cycles(150);
    // DT1A = 0x32: DT1AH (3) delays OC1A's rising edge, DT1AL (2) that of ~OC1A.
    QTest::newRow("T1 dead time DT1AH before OC1A") << t1 << 5 << 1 << cycles(200) << cycles(50 - 3);
    QTest::newRow("T1 dead time DT1AL before ~OC1A") << t1 << 5 << 0 << cycles(200) << cycles(150 - 2);
    QTest::newRow("T1 PWM1B OC1B") << t1 << 2 << 4 << cycles(200) << cycles(60);
    QTest::newRow("T1 PLL clock 64 MHz") << t1 << 3 << 1 << qint64(256 * 15'625) << qint64(128 * 15'625);
}

void TestAvrIo::timerWaveforms()
{
    QFETCH(QString, program);
    QFETCH(int, caseNo);
    QFETCH(int, pin);
    QFETCH(qint64, period);
    QFETCH(qint64, high);
    Bench b(qPrintable(program), caseNo);
    b.runFor(StartUp + ms(20));
    const auto [p, h] = b.lastCycle(pin);
    QCOMPARE(p, period);
    QCOMPARE(h, high);
}

void TestAvrIo::pinChangesInTimeOrder()
{
    // Timer1 on the 64 MHz PLL has several edges within one CPU cycle, a port write by the CPU
    // takes effect at the cycle's end: the listener hears both in time order, and the PWM keeps
    // its exact pulse widths.
    Bench b("io_timer1", 8);
    b.runFor(StartUp + ms(2));
    const Picos tick = 15'625; // 64 MHz
    std::size_t pulses = 0;
    Picos previous = 0, rose = -1;
    for (const auto& c : b.program.pins) {
        QVERIFY2(c.at >= previous,
            qPrintable(QStringLiteral("pin %1 at %2 ps after %3 ps").arg(c.pin).arg(c.at).arg(previous)));
        previous = c.at;
        if (c.pin != 1)
            continue;
        if (c.drive == PinDrive::High) {
            rose = c.at;
        } else if (rose >= 0) {
            QCOMPARE(c.at - rose, 39 * tick); // set at 0, cleared at the match with OCR1A = 39
            ++pulses;
        }
    }
    QVERIFY(pulses > 1000);
    QVERIFY(b.drives(4).size() > 1000);
}

void TestAvrIo::timerInterrupts_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("caseNo");
    QTest::addColumn<int>("interrupts"); // or flags polled, in 80 ms at 1 MHz
    QTest::newRow("T0 compare A, CTC 125 x 64 cycles") << "io_timer0" << 6 << 10;
    QTest::newRow("T1 compare A, CTC1 125 x 64 cycles") << "io_timer1" << 4 << 10;
    // Without outputs and interrupts Timer1 skips the matches that find their flag set; each
    // flag cleared by the program must rise again at its next match.
    QTest::newRow("T1 OCF1A polled, CTC1 125 x 64 cycles") << "io_timer1" << 6 << 10;
    QTest::newRow("T1 TOV1 polled, PWM1A 125 x 64 cycles") << "io_timer1" << 7 << 10;
}

void TestAvrIo::timerInterrupts()
{
    QFETCH(QString, program);
    QFETCH(int, caseNo);
    QFETCH(int, interrupts);
    Bench b(qPrintable(program), caseNo);
    b.runFor(StartUp + ms(3));
    const int before = b.out(0);
    b.runFor(ms(80));
    QCOMPARE(b.out(0) - before, interrupts);
}

void TestAvrIo::timer0PrescalerHold()
{
    Bench b("io_timer0", 7);
    b.runFor(StartUp + ms(1));
    QCOMPARE(int(b.out(0)), 10); // held: four NOPs and more did not count
    QCOMPARE(int(b.out(1)), 0x81); // TSM keeps PSR0 set
    QVERIFY2(b.out(2) > 10 + 4 && b.out(2) < 10 + 12, qPrintable(QString::number(b.out(2))));
}

void TestAvrIo::timer0ExternalClock()
{
    Bench b("io_timer0", 8);
    b.runFor(StartUp);
    for (int i = 0; i < 5; ++i) {
        b.chip.setPinInput(2, true);
        b.runFor(us(20));
        b.chip.setPinInput(2, false);
        b.runFor(us(20));
    }
    QCOMPARE(int(b.out(0)), 5); // rising edges only
}

void TestAvrIo::usiThreeWire()
{
    Bench b("io_usi", 0);
    b.runFor(StartUp + ms(5));
    QCOMPARE(int(b.out(0)), 16); // USITC strobes until the counter overflowed
    QCOMPARE(int(b.out(1)), 0x3C); // USIBR holds what came in on DI
    QCOMPARE(int(b.out(2)), 0x3C);
    // DO as the receiver samples it at each rising USCK edge: 0xA5, MSB first.
    int sent = 0, bits = 0;
    for (const auto& c : b.program.pins) {
        if (c.pin != 2 || c.drive != PinDrive::High)
            continue;
        sent = (sent << 1) | (b.driveAt(1, c.at) == PinDrive::High ? 1 : 0);
        ++bits;
    }
    QCOMPARE(bits, 8);
    QCOMPARE(sent, 0xA5);
}

void TestAvrIo::usiSoftwareStrobes()
{
    Bench b("io_usi", 1);
    b.runFor(StartUp + ms(5));
    QCOMPARE(int(b.out(0)), 0x15); // 0x81 shifted four times, DI 0 1 0 1
    QCOMPARE(int(b.out(1)), 0x04); // counter 4, no overflow
    QCOMPARE(int(b.out(2)), 0x40); // 14 + 2 strobes: USIOIF, counter 0
    QCOMPARE(int(b.out(3)), 0x57); // USIBR copied at the overflow
}

void TestAvrIo::usiStartCondition()
{
    Bench b("io_usi", 2, 0x05); // SDA and SCL high: the bus is idle
    b.runFor(StartUp + ms(1));
    QCOMPARE(b.chip.pinDrive(2), PinDrive::Floating);
    b.chip.setPinInput(0, false); // SDA falls while SCL is high: start
    b.runFor(ms(1));
    QCOMPARE(int(b.out(0)), 1);
    QVERIFY(b.out(1) & 0x80); // USISIF
    QCOMPARE(b.chip.pinDrive(2), PinDrive::Floating); // not before the master pulls SCL low
    b.chip.setPinInput(2, false);
    b.runFor(ms(1));
    b.chip.setPinInput(2, true);
    b.runFor(ms(1));
    QCOMPARE(b.chip.pinDrive(2), PinDrive::Low); // held until USISIF is cleared
    b.chip.core().data()[OutAddr + 2] = 1;
    b.runFor(ms(1));
    QCOMPARE(b.chip.pinDrive(2), PinDrive::Floating);
    b.chip.setPinInput(0, true); // SDA rises while SCL is high: stop
    b.runFor(ms(1));
    QVERIFY(b.chip.core().readData(0x2E) & 0x20); // USIPF
    QCOMPARE(int(b.out(0)), 1);
}

void TestAvrIo::usiTimer0Clock()
{
    Bench b("io_usi", 3);
    b.runFor(StartUp + ms(1));
    QCOMPARE(int(b.out(0)), 0xFF); // each match shifts DI = 1 in and counts: 16 to the overflow
    QCOMPARE(int(b.out(1)), 0x40); // USIOIF, counter 0
}

void TestAvrIo::usiWireModePullUps_data()
{
    QTest::addColumn<int>("wireMode");
    QTest::addColumn<int>("expected"); // PinDrive of SDA (PB0) and SCL (PB2), inputs with PORTB set
    QTest::newRow("port pins as normal") << 0 << int(PinDrive::PullUp);
    QTest::newRow("three-wire") << 1 << int(PinDrive::PullUp);
    QTest::newRow("two-wire") << 2 << int(PinDrive::Floating);
    QTest::newRow("two-wire, SCL held on overflow") << 3 << int(PinDrive::Floating);
}

void TestAvrIo::usiWireModePullUps()
{
    QFETCH(int, wireMode);
    QFETCH(int, expected);
    Bench b("io_usi", 4);
    b.chip.core().data()[OutAddr] = static_cast<std::uint8_t>(wireMode);
    b.runFor(StartUp + ms(1));
    QCOMPARE(int(b.chip.pinDrive(0)), expected);
    QCOMPARE(int(b.chip.pinDrive(2)), expected);
}

void TestAvrIo::powerReductionShutsModulesDown_data()
{
    QTest::addColumn<int>("caseNo");
    QTest::addColumn<bool>("timer");
    QTest::newRow("PRTIM0: Timer0 frozen, OCR0A not written") << 0 << true;
    QTest::newRow("PRTIM1: Timer1 frozen, OCR1A not written") << 1 << true;
    QTest::newRow("PRADC: ADCSRA not written") << 2 << false;
    QTest::newRow("PRUSI: USIDR not written") << 3 << false;
}

// io_prr: OUT[0] the counter before the shut-down, OUT[1] a register read while shut down,
// OUT[2] the counter after it, OUT[3] a register written while shut down, read after it.
void TestAvrIo::powerReductionShutsModulesDown()
{
    QFETCH(int, caseNo);
    QFETCH(bool, timer);
    Bench b("io_prr", caseNo);
    b.runFor(StartUp + ms(1));
    QCOMPARE(int {b.out(1)}, 0);
    QCOMPARE(int {b.out(3)}, 0);
    if (timer) {
        // 100 cycles of delay while shut down; the counter moved only around it.
        const int moved = b.out(2) - b.out(0);
        QVERIFY2(moved > 0 && moved < 30, qPrintable(QString::number(moved)));
    }
}

QTEST_GUILESS_MAIN(TestAvrIo)
#include "test_avr_io.moc"
