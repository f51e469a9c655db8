#include "attiny85/attiny85.h"
#include "attiny85/core.h"
#include "tests/support/avrprogram.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace korvalin;
using namespace korvalin::avr;
using korvalin::test::AvrProgram;

namespace {

// A few instruction encodings for hand-made programs.
namespace op {
constexpr std::uint16_t nop = 0x0000, sei = 0x9478, cli = 0x94F8, ret = 0x9508, reti = 0x9518, sleep = 0x9588;
constexpr std::uint16_t rjmp(int k)
{
    return static_cast<std::uint16_t>(0xC000 | (k & 0x0FFF));
}
constexpr std::uint16_t ldi(int d, int k)
{
    return static_cast<std::uint16_t>(0xE000 | ((d - 16) << 4) | (k & 0x0F) | ((k & 0xF0) << 4));
}
constexpr std::uint16_t out(int io, int r)
{
    return static_cast<std::uint16_t>(0xB800 | (r << 4) | (io & 0x0F) | ((io & 0x30) << 5));
}
constexpr std::uint16_t in(int r, int io)
{
    return static_cast<std::uint16_t>(0xB000 | (r << 4) | (io & 0x0F) | ((io & 0x30) << 5));
}
constexpr std::uint16_t inc(int r)
{
    return static_cast<std::uint16_t>(0x9403 | (r << 4));
}
} // namespace op

// Interrupt sources for the core alone: each raises its vector at a set time and logs when
// it is served; `level` keeps the request up after service, as a level interrupt does.
struct Source : Peripheral, Event {
    Source(Core& core, int v, bool lvl = false)
        : vector(v)
        , level(lvl)
    {
        core.addPeripheral(this);
        core.setVectorOwner(v, this);
    }
    void fire(Core& core, Picos) override { core.setInterrupt(vector, true); }
    void interruptServiced(Core& core, int v) override
    {
        served.push_back(core.cycles());
        if (!level)
            core.setInterrupt(v, false);
    }
    int vector;
    bool level;
    std::vector<Cycle> served; // cycle after the 4-cycle response
};

void write(std::array<std::uint8_t, FlashBytes>& flash, int at, std::initializer_list<std::uint16_t> words)
{
    for (std::uint16_t w : words) {
        flash[2 * at] = static_cast<std::uint8_t>(w);
        flash[2 * at + 1] = static_cast<std::uint8_t>(w >> 8);
        ++at;
    }
}

void load(Attiny85& chip, std::initializer_list<std::uint16_t> words)
{
    write(chip.flash(), 0, words);
}

// The core on a flash of its own. Vector v holds RJMP to 0x20 + 4v, where the handler
// increments r20 and returns with RETI; the program starts at 0x100.
struct Rig {
    std::array<std::uint8_t, FlashBytes> flash {};
    Core core {flash};

    Rig()
    {
        put(0, {op::rjmp(0x100 - 1)});
        for (int v = 1; v < VectorCount; ++v) {
            put(v, {op::rjmp(0x20 + 4 * v - v - 1)});
            put(0x20 + 4 * v, {op::inc(20), op::reti});
        }
    }
    void put(int at, std::initializer_list<std::uint16_t> words)
    {
        write(flash, at, words);
        core.flashChanged(0, FlashBytes);
    }
    void program(std::initializer_list<std::uint16_t> words) { put(0x100, words); }
    void at(Event& e, Cycle c) { core.schedule(e, core.timeOfCycle(c)); }
    void runCycles(Cycle c) { core.runUntil(core.timeOfCycle(c)); }
};

// cpu_clock on a chip with the low fuse `lowFuse`, its case and IO_OUT[0] set: PB0 toggles
// every 3 cycles, so the pin shows the system clock.
struct ClockProgram {
    AvrProgram p {QStringLiteral("cpu_clock")};
    Attiny85& chip = p.chip;

    explicit ClockProgram(std::uint8_t lowFuse, int caseNo = 0, std::uint8_t out0 = 0)
    {
        if (!p.ok())
            qFatal("%s", qPrintable(p.error));
        chip.fuses().low = lowFuse;
        chip.powerOn();
        chip.core().data()[0x60] = static_cast<std::uint8_t>(caseNo);
        chip.core().data()[0x61] = out0;
    }
    void runFor(Picos t) { chip.runUntil(chip.now() + t); }
    // Time between the last two rising edges of a pin; 0 if it has not risen twice.
    Picos period(int pin) const
    {
        std::vector<Picos> rises;
        for (const auto& c : p.pins)
            if (c.pin == pin && c.drive == PinDrive::High)
                rises.push_back(c.at);
        return rises.size() < 2 ? 0 : rises.back() - rises[rises.size() - 2];
    }
    std::size_t changes(int pin) const
    {
        return static_cast<std::size_t>(
            std::count_if(p.pins.begin(), p.pins.end(), [pin](const auto& c) { return c.pin == pin; }));
    }
    // The system clock as PB0 shows it, in Hz.
    double pinHz() const { return period(0) > 0 ? 6e12 / static_cast<double>(period(0)) : 0; }
};

// A program that switches the prescaler from /8 to CLKPS `clkps`, with PB0's edges recorded.
struct ClockSwitchProgram {
    Attiny85 chip;
    std::vector<Picos> edges;
    explicit ClockSwitchProgram(int clkps);
};

} // namespace

class TestAvrCpu : public QObject {
    Q_OBJECT
    void clockSwitches();

private Q_SLOTS:
    void startupCodeAndArithmetic();
    void interruptResponseAndReturn();
    void interruptPriorityByVector();
    void oneInstructionAfterSeiAndReti();
    void sleepWakesOnInterrupt();
    void sleepWithInterruptsOffNeverWakes();
    void wakeUpTimeBySleepMode_data();
    void wakeUpTimeBySleepMode();
    void usiOverflowWakesFromIdleOnly_data();
    void usiOverflowWakesFromIdleOnly();
    void illegalOpcodesAreCountedNops_data();
    void illegalOpcodesAreCountedNops();
    void wildAddressesStayInsideTheChip();
    void clockAndStartupFromFuses_data();
    void clockAndStartupFromFuses();
    void clockPrescalerNeedsTimedSequence();
    void clockSwitchTime_data() { clockSwitches(); }
    void clockSwitchTime();
    void runUntilMeetsTimeAfterClockSwitch_data() { clockSwitches(); }
    void runUntilMeetsTimeAfterClockSwitch();
    void resetSourcesInMcusr();
    void selfProgramming_data();
    void selfProgramming();
    void fusesLatchedUntilResetRises_data();
    void fusesLatchedUntilResetRises();
    void osccalTunesTheRcOscillator_data();
    void osccalTunesTheRcOscillator();
    void ckoutPutsTheClockOnPb4_data();
    void ckoutPutsTheClockOnPb4();
    void unmodelledAccessesCounted_data();
    void unmodelledAccessesCounted();
};

void TestAvrCpu::startupCodeAndArithmetic()
{
    AvrProgram p(QStringLiteral("cpu_startup"));
    QVERIFY2(p.ok(), qPrintable(p.error));
    p.chip.powerOn();
    p.runMs(80); // 64 ms start-up delay of the factory fuses first
    QCOMPARE(p.u8("done"), 1);
    QCOMPARE(p.u16("fib16"), 6765);
    QCOMPARE(p.u32("crc32"), 0x4A090E98u);
    QCOMPARE(p.u32("cleared"), 0u);
    QCOMPARE(p.chip.core().illegalOpcodes(), 0);
}

void TestAvrCpu::interruptResponseAndReturn()
{
    Rig rig;
    Source timer(rig.core, 5);
    rig.program({op::sei, op::nop, op::nop, op::nop, op::nop, op::nop, op::nop, op::nop, op::nop, op::nop, op::nop,
        op::rjmp(-1)});
    rig.at(timer, 10); // RJMP to 0x100 takes cycles 0..1, SEI 2, NOPs from 3
    while (rig.core.pc() != 0x20 + 4 * 5)
        rig.core.step();
    QCOMPARE(timer.served, std::vector<Cycle> {14}); // 4 cycles of response
    QCOMPARE(rig.core.cycles(), Cycle {16}); // then the vector's RJMP
    QVERIFY(!(rig.core.sreg() & 0x80)); // I cleared on entry
    const std::uint16_t sp = rig.core.sp();
    QCOMPARE(sp, std::uint16_t {0x25F - 2});
    const int ret = (rig.core.data()[sp + 1] << 8) | rig.core.data()[sp + 2];
    QCOMPARE(ret, 0x100 + 1 + 7); // the NOP that was next at cycle 10
    rig.core.step(); // inc r20
    rig.core.step(); // reti
    QCOMPARE(rig.core.cycles(), Cycle {16 + 1 + 4});
    QCOMPARE(int(rig.core.pc()), ret);
    QVERIFY(rig.core.sreg() & 0x80);
    QCOMPARE(rig.core.sp(), std::uint16_t {0x25F});
}

void TestAvrCpu::interruptPriorityByVector()
{
    Rig rig;
    Source comparator(rig.core, 7), int0(rig.core, 1), timer1(rig.core, 3);
    rig.program({op::rjmp(-1)});
    for (Source* s : {&comparator, &int0, &timer1})
        rig.at(*s, 20);
    rig.runCycles(10);
    rig.core.data()[SregAddr] = 0x80;
    rig.runCycles(200);
    // Each handler runs to its RETI and one main instruction, then the next lower vector.
    QCOMPARE(int0.served.size(), std::size_t {1});
    QVERIFY(int0.served[0] < timer1.served.at(0));
    QVERIFY(timer1.served[0] < comparator.served.at(0));
    QCOMPARE(rig.core.reg(20), std::uint8_t {3});
}

void TestAvrCpu::oneInstructionAfterSeiAndReti()
{
    Rig rig;
    Source level(rig.core, 2, true); // stays raised: served again after every RETI
    rig.program({op::sei, op::inc(21), op::rjmp(-2)});
    rig.at(level, 0);
    rig.runCycles(1000);
    // After SEI, inc r21 runs before the first service; after each RETI, one main
    // instruction (inc r21 or the RJMP) runs before the next.
    QVERIFY(level.served.size() > 50);
    QCOMPARE(level.served[0], Cycle {2 + 1 + 1 + 4});
    for (std::size_t i = 1; i < level.served.size(); ++i) {
        const Cycle gap = level.served[i] - level.served[i - 1];
        QVERIFY2(gap == 2 + 1 + 4 + 1 + 4 || gap == 2 + 1 + 4 + 2 + 4, qPrintable(QString::number(gap)));
    }
}

void TestAvrCpu::sleepWakesOnInterrupt()
{
    Rig rig;
    Source pinChange(rig.core, 2);
    rig.program({op::ldi(16, 0x20), op::out(0x35, 16), op::sei, op::sleep, op::inc(21), op::rjmp(-1)});
    rig.at(pinChange, 50);
    rig.runCycles(40);
    QCOMPARE(rig.core.sleepMode(), SleepMode::Idle);
    const std::int64_t asleep = rig.core.instructions();
    rig.runCycles(50);
    QCOMPARE(rig.core.instructions(), asleep);
    while (rig.core.reg(21) == 0)
        rig.core.step();
    // Woken at 50: four cycles halted, four of response; the handler runs, then the
    // instruction after SLEEP.
    QCOMPARE(pinChange.served, std::vector<Cycle> {58});
    QCOMPARE(rig.core.reg(20), std::uint8_t {1});
    QCOMPARE(rig.core.sleepMode(), SleepMode::Awake);
}

void TestAvrCpu::sleepWithInterruptsOffNeverWakes()
{
    Rig rig;
    Source pinChange(rig.core, 2);
    rig.program({op::ldi(16, 0x30), op::out(0x35, 16), op::cli, op::sleep, op::inc(21)});
    rig.at(pinChange, 20);
    rig.runCycles(1'000'000);
    QCOMPARE(rig.core.sleepMode(), SleepMode::PowerDown);
    QCOMPARE(rig.core.instructions(), std::int64_t {5});
    QCOMPARE(rig.core.cycles(), Cycle {1'000'000});
}

void TestAvrCpu::wakeUpTimeBySleepMode_data()
{
    QTest::addColumn<int>("mcucr");
    // Cycles from the pin's edge to its service: with the I/O clock running the change goes
    // through the synchronizer (PINB one cycle later, PCIF one after that); without it the
    // detection is asynchronous. Then four cycles halted on waking and four of response.
    QTest::addColumn<int>("response");
    QTest::newRow("idle") << 0x20 << 2 + 4 + 4;
    QTest::newRow("ADC noise reduction") << 0x28 << 0 + 4 + 4;
    QTest::newRow("power-down: the oscillator's 6 CK too") << 0x30 << 0 + 4 + 6 + 4;
}

void TestAvrCpu::wakeUpTimeBySleepMode()
{
    QFETCH(int, mcucr);
    QFETCH(int, response);
    Attiny85 chip;
    chip.fuses().low = 0xC2; // 8 MHz, SUT 00: the program starts after 20 CK
    // The pin change interrupt on PB0 wakes from every mode.
    write(chip.flash(), 0, {op::rjmp(0x10 - 1), op::nop, op::rjmp(0x20 - 2 - 1)});
    write(chip.flash(), 0x10,
        {op::ldi(16, 0x20), op::out(0x3B, 16), op::ldi(16, 0x01), op::out(0x15, 16), op::ldi(16, mcucr),
            op::out(0x35, 16), op::sei, op::sleep, op::inc(21), op::rjmp(-1)});
    write(chip.flash(), 0x20, {op::inc(20), op::reti});
    chip.powerOn();
    const Picos change = chip.core().timeOfCycle(100);
    chip.runUntil(change);
    QVERIFY(chip.sleeping());
    chip.setPinInput(0, true);
    while (chip.core().pc() != 2)
        chip.core().step();
    QCOMPARE(chip.core().cycles(), chip.core().cycleAt(change) + response);
    chip.runUntil(chip.core().timeOfCycle(300));
    QCOMPARE(chip.core().reg(20), std::uint8_t {1});
    QCOMPARE(chip.core().reg(21), std::uint8_t {1});
    QVERIFY(!chip.sleeping());
}

void TestAvrCpu::usiOverflowWakesFromIdleOnly_data()
{
    QTest::addColumn<int>("mcucr");
    QTest::addColumn<bool>("wakes");
    QTest::newRow("idle") << 0x20 << true;
    QTest::newRow("power-down") << 0x30 << false;
}

// An external clock on USCK keeps the USI counting in every sleep mode, but the chip's
// wake-up sources let only idle end on its overflow; deeper modes keep the flag for later.
void TestAvrCpu::usiOverflowWakesFromIdleOnly()
{
    QFETCH(int, mcucr);
    QFETCH(bool, wakes);
    Attiny85 chip;
    chip.setPinInput(2, true);
    constexpr int UsiOvfVector = 14;
    write(chip.flash(), 0, {op::rjmp(0x10 - 1)});
    write(chip.flash(), UsiOvfVector, {op::rjmp(0x20 - UsiOvfVector - 1)});
    // USICR: overflow interrupt, three-wire mode, counter on both edges of the USCK pin.
    write(chip.flash(), 0x10,
        {op::ldi(16, 0x58), op::out(0x0D, 16), op::ldi(16, mcucr), op::out(0x35, 16), op::sei, op::sleep, op::inc(21),
            op::rjmp(-1)});
    // The USI keeps its overflow flag until the handler writes it.
    write(chip.flash(), 0x20, {op::inc(20), op::ldi(17, 0x40), op::out(0x0E, 17), op::reti});
    chip.powerOn();
    chip.runUntil(ms(70)); // past the start-up delay
    QVERIFY(chip.sleeping());
    bool level = true;
    for (int edge = 0; edge < 16; ++edge) {
        level = !level;
        chip.setPinInput(2, level);
        chip.runUntil(chip.now() + us(50));
    }
    QVERIFY(chip.core().data()[0x2E] & 0x40 || chip.core().reg(20) == 1); // USIOIF, or served
    QCOMPARE(chip.sleeping(), !wakes);
    QCOMPARE(chip.core().reg(20), std::uint8_t {wakes});
}

void TestAvrCpu::illegalOpcodesAreCountedNops_data()
{
    QTest::addColumn<int>("opcode");
    QTest::newRow("mul") << 0x9C01;
    QTest::newRow("muls") << 0x0201;
    QTest::newRow("fmul") << 0x0309;
    QTest::newRow("jmp") << 0x940C; // two words elsewhere; not an instruction of this chip
    QTest::newRow("call") << 0x940E;
    QTest::newRow("eijmp") << 0x9419;
    QTest::newRow("elpm") << 0x95D8;
    QTest::newRow("spm z+") << 0x95F8;
    QTest::newRow("des") << 0x940B;
    QTest::newRow("xch") << 0x9204;
    QTest::newRow("reserved 0xff") << 0x00FF;
    QTest::newRow("erased flash") << 0xFFFF;
}

void TestAvrCpu::illegalOpcodesAreCountedNops()
{
    QFETCH(int, opcode);
    Rig rig;
    rig.program({static_cast<std::uint16_t>(opcode), op::ldi(16, 7)});
    rig.core.step(); // the RJMP to the program
    const auto before = rig.core.data()[SregAddr];
    rig.core.step();
    QCOMPARE(rig.core.cycles(), Cycle {3});
    QCOMPARE(int(rig.core.pc()), 0x101);
    QCOMPARE(rig.core.illegalOpcodes(), std::int64_t {1});
    QCOMPARE(rig.core.data()[SregAddr], before);
    rig.core.step();
    QCOMPARE(rig.core.reg(16), std::uint8_t {7});
}

void TestAvrCpu::wildAddressesStayInsideTheChip()
{
    Rig rig;
    // X = 0xFFFF: store and load above RAMEND; Y = 0x025F + 0x3F; SP = 0, then PUSH and a
    // RET from wherever SP points; SPH keeps SP9:8 only.
    rig.program({op::ldi(26, 0xFF), op::ldi(27, 0xFF), op::ldi(16, 0x5A), 0x930C /*st X,r16*/, 0x911C /*ld r17,X*/,
        op::ldi(28, 0x5F), op::ldi(29, 0x02), 0xAF0F /*std Y+63*/, op::ldi(18, 0xFF), op::out(0x3E, 18),
        op::in(19, 0x3E), op::ldi(18, 0), op::out(0x3E, 18), op::out(0x3D, 18), 0x930F /*push r16*/, op::ret});
    rig.runCycles(40);
    QCOMPARE(rig.core.reg(17), std::uint8_t {0}); // nothing is mapped above RAMEND
    QCOMPARE(rig.core.reg(19), std::uint8_t {0x03});
    QCOMPARE(rig.core.data()[0], std::uint8_t {0x5A}); // PUSH at SP = 0 stored into r0
    QVERIFY(rig.core.pc() < FlashWords);
    QCOMPARE(rig.core.illegalOpcodes(), std::int64_t {0});
}

void TestAvrCpu::clockAndStartupFromFuses_data()
{
    QTest::addColumn<int>("lowFuse");
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("startupMs"); // first instruction after power-on
    QTest::newRow("factory 8 MHz / 8, 64 ms") << 0x62 << 1e6 << 64.0 + 20 * 1e-3;
    QTest::newRow("8 MHz, 4 ms") << 0xD2 << 8e6 << 4.0 + 20 / 8e3;
    QTest::newRow("8 MHz, no delay") << 0xC2 << 8e6 << 20 / 8e3;
    QTest::newRow("PLL 16 MHz, 1K CK + 64 ms") << 0xE1 << 16e6 << 64.0 + 1038 / 16e3;
    QTest::newRow("PLL 16 MHz / 8, 16K CK + 4 ms") << 0x51 << 2e6 << 4.0 + 16398 / 2e3;
    QTest::newRow("128 kHz") << 0xC4 << 128e3 << 20 / 128.0;
    QTest::newRow("external clock: none on the kit") << 0xE0 << 0.0 << -1.0;
}

void TestAvrCpu::clockAndStartupFromFuses()
{
    QFETCH(int, lowFuse);
    QFETCH(double, hz);
    QFETCH(double, startupMs);
    Attiny85 chip;
    chip.fuses().low = static_cast<std::uint8_t>(lowFuse);
    chip.flash().fill(0); // NOPs
    chip.powerOn();
    if (startupMs < 0) {
        chip.runUntil(ms(500));
        QVERIFY(chip.inReset());
        QCOMPARE(chip.core().instructions(), std::int64_t {0});
        return;
    }
    QCOMPARE(chip.clockHz(), hz);
    const Picos start = ms(startupMs);
    const Picos cycle = chip.core().cyclePicos();
    chip.runUntil(start - cycle);
    QCOMPARE(chip.core().instructions(), std::int64_t {0});
    QVERIFY(chip.inReset());
    chip.runUntil(start + 10 * cycle);
    QVERIFY(!chip.inReset());
    QVERIFY(std::abs(chip.core().instructions() - 10) <= 1);
}

void TestAvrCpu::clockPrescalerNeedsTimedSequence()
{
    // CLKPCE, then CLKPS = 0 within four cycles: 8 MHz. Then CLKPCE with CLKPS written five
    // cycles late: no change.
    Attiny85 chip;
    load(chip,
        {op::ldi(16, 0x80), op::ldi(17, 0x00), op::ldi(18, 0x02), op::out(0x26, 16), op::out(0x26, 17),
            op::in(19, 0x26), op::out(0x26, 16), op::nop, op::nop, op::nop, op::nop, op::out(0x26, 18),
            op::in(20, 0x26), op::rjmp(-1)});
    chip.powerOn();
    QCOMPARE(chip.clockHz(), 1e6);
    chip.runUntil(ms(70));
    QCOMPARE(chip.clockHz(), 8e6);
    QCOMPARE(chip.core().reg(19), std::uint8_t {0});
    QCOMPARE(chip.core().reg(20), std::uint8_t {0});
    QCOMPARE(chip.core().cyclePicos(), Picos {125'000});
}

// Table: CLKPS written from the factory clock's /8 (1 MHz), and the new cycle length.
void TestAvrCpu::clockSwitches()
{
    QTest::addColumn<int>("clkps");
    QTest::addColumn<qint64>("period"); // picoseconds
    QTest::newRow("speed-up /8 to /1") << 0 << qint64(125'000);
    QTest::newRow("speed-up /8 to /2") << 1 << qint64(250'000);
    QTest::newRow("slow-down /8 to /256") << 8 << qint64(32'000'000);
}

// PB0 toggled by PINB right before the CLKPR write and in every cycle after it: the edges show
// the cycles' ends.
ClockSwitchProgram::ClockSwitchProgram(int clkps)
{
    load(chip,
        {op::ldi(16, 0x80), op::ldi(17, clkps), op::ldi(18, 0x01), op::out(0x17, 18), op::out(0x26, 16),
            op::out(0x16, 18), op::out(0x26, 17), op::out(0x16, 18), op::out(0x16, 18), op::out(0x16, 18),
            op::out(0x16, 18), op::out(0x16, 18), op::rjmp(-1)});
    chip.onPinChange = [this](int pin, PinDrive, Picos t) {
        if (pin == 0)
            edges.push_back(t);
    };
    chip.powerOn();
}

void TestAvrCpu::clockSwitchTime()
{
    // The datasheet: from the write, T1 + T2 to T1 + 2 T2 pass before the new clock is active
    // (T1 the old period, T2 the new), with two active clock edges in that time.
    QFETCH(int, clkps);
    QFETCH(qint64, period);
    ClockSwitchProgram p(clkps);
    p.chip.runUntil(ms(70));
    QCOMPARE(p.edges.size(), std::size_t {7});
    const Picos t1 = 1'000'000, t2 = period;
    // edges[0]: DDRB makes PB0 an output; edges[1]: the toggle right before the write.
    const Picos written = p.edges[1] + t1; // the end of the writing cycle
    const Picos active = p.edges[3]; // the second edge after the write
    QVERIFY(p.edges[2] > written);
    QVERIFY2(active - written >= t1 + t2 && active - written <= t1 + 2 * t2,
        qPrintable(QStringLiteral("new clock %1 ps after the write").arg(active - written)));
    for (std::size_t i = 4; i < p.edges.size(); ++i)
        QCOMPARE(p.edges[i] - p.edges[i - 1], t2);
}

void TestAvrCpu::runUntilMeetsTimeAfterClockSwitch()
{
    // A run to a point in time ends there, counted in the clock the program chose.
    QFETCH(int, clkps);
    QFETCH(qint64, period);
    ClockSwitchProgram p(clkps);
    for (const Picos t : {ms(70), ms(75), ms(80)}) {
        p.chip.runUntil(t);
        QVERIFY2(p.chip.now() >= t && p.chip.now() < t + 2 * period,
            qPrintable(QStringLiteral("run to %1 ps ended at %2 ps").arg(t).arg(p.chip.now())));
    }
}

void TestAvrCpu::resetSourcesInMcusr()
{
    // The program copies MCUSR to GPIOR0 (0x31), clears it and spins.
    Attiny85 chip;
    load(
        chip, {op::in(16, 0x34), op::out(0x11, 16), op::ldi(17, 0), op::out(0x34, 17), op::in(18, 0x31), op::rjmp(-1)});
    chip.powerOn();
    chip.runUntil(ms(70));
    QCOMPARE(chip.core().data()[0x31], std::uint8_t {0x01}); // PORF
    QCOMPARE(chip.core().data()[0x54], std::uint8_t {0x00}); // cleared by writing 0
    QCOMPARE(chip.core().reg(18), Attiny85::CalibrationByte); // OSCCAL's reset value

    chip.setResetPin(false);
    QVERIFY(chip.inReset());
    chip.runUntil(ms(100));
    QCOMPARE(chip.core().pc(), std::uint16_t {0});
    chip.setResetPin(true);
    chip.runUntil(ms(100) + ms(64) - us(100));
    QVERIFY(chip.inReset());
    chip.runUntil(ms(180));
    QVERIFY(!chip.inReset());
    QCOMPARE(chip.core().data()[0x31], std::uint8_t {0x02}); // EXTRF alone

    chip.fuses().high = 0x5F; // RSTDISBL programmed: the pin is PB5, no reset
    chip.powerOn();
    chip.runUntil(ms(250));
    chip.setResetPin(false);
    QVERIFY(!chip.inReset());
    chip.runUntil(ms(260));
    QCOMPARE(chip.core().data()[0x31], std::uint8_t {0x01});
}

void TestAvrCpu::selfProgramming_data()
{
    QTest::addColumn<int>("extendedFuse");
    QTest::addColumn<int>("lockBits");
    QTest::newRow("SELFPRGEN programmed") << 0xFE << 0xFF;
    QTest::newRow("SELFPRGEN unprogrammed") << 0xFF << 0xFF;
    QTest::newRow("RFLB reads the lock bits LB1 and LB2") << 0xFE << 0xFC;
}

void TestAvrCpu::selfProgramming()
{
    QFETCH(int, extendedFuse);
    QFETCH(int, lockBits);
    const bool enabled = !(extendedFuse & 1);
    AvrProgram p(QStringLiteral("cpu_spm"));
    QVERIFY2(p.ok(), qPrintable(p.error));
    p.chip.fuses().extended = static_cast<std::uint8_t>(extendedFuse);
    p.chip.lockBits() = static_cast<std::uint8_t>(lockBits);
    std::vector<int> written;
    p.chip.onFlashWrite = [&](int address) { written.push_back(address); };
    p.chip.powerOn();
    p.runMs(90);
    QCOMPARE(p.u8("done"), 1);
    // Erase and write each halt the CPU 4.5 ms; the program then runs the code it wrote.
    QCOMPARE(int(p.u16("firstWord")), enabled ? 0xE28A : 0xFFFF);
    QCOMPARE(p.u8("called"), enabled ? 42 : 0);
    const std::vector<int> pages = enabled ? std::vector<int> {0x1000, 0x1000} : std::vector<int> {};
    QCOMPARE(written, pages);
    QCOMPARE(int(p.chip.flash()[0x1002]), enabled ? 0x08 : 0xFF);
    QCOMPARE(p.u8("lowFuse"), 0x62);
    QCOMPARE(p.u8("highFuse"), 0xDF);
    QCOMPARE(p.u8("extFuse"), extendedFuse);
    QCOMPARE(p.u8("lockBits"), lockBits);
    QCOMPARE(p.u8("sig0"), 0x1E);
    QCOMPARE(p.u8("sig1"), 0x93);
    QCOMPARE(p.u8("sig2"), 0x0B);
    QCOMPARE(p.u8("calibration"), Attiny85::CalibrationByte);
}

void TestAvrCpu::fusesLatchedUntilResetRises_data()
{
    QTest::addColumn<bool>("inReset");
    QTest::addColumn<double>("hz");
    QTest::newRow("written while running: no effect") << false << 1e6;
    QTest::newRow("written in reset: the new clock as RESET rises") << true << 8e6;
}

// A programmer holds RESET low, writes the fuses and lets go: the chip starts on the new ones.
void TestAvrCpu::fusesLatchedUntilResetRises()
{
    QFETCH(bool, inReset);
    QFETCH(double, hz);
    ClockProgram c(0x62);
    c.runFor(ms(70));
    if (inReset)
        c.chip.setResetPin(false);
    c.chip.fuses().low = 0xE2; // 8 MHz, no CKDIV8
    c.runFor(ms(1));
    QCOMPARE(int {c.chip.latchedFuses().low}, 0x62);
    QCOMPARE(c.chip.clockHz(), 1e6);
    if (inReset)
        c.chip.setResetPin(true);
    c.runFor(ms(70));
    QCOMPARE(c.chip.clockHz(), hz);
    QCOMPARE(c.pinHz(), hz);
}

void TestAvrCpu::osccalTunesTheRcOscillator_data()
{
    QTest::addColumn<int>("osccal");
    QTest::addColumn<double>("mhz");
    QTest::addColumn<double>("tolerance"); // of the datasheet's typical curve, in percent
    QTest::newRow("0x8A, the calibration byte: 8 MHz") << 0x8A << 8.0 << 0.1;
    QTest::newRow("0x00, bottom of the low range: about half") << 0x00 << 4.0 << 10.0;
    QTest::newRow("0x7F, top of the low range: above 0x80") << 0x7F << 10.35 << 10.0;
    QTest::newRow("0x80, bottom of the high range") << 0x80 << 7.3 << 5.0;
    QTest::newRow("0xFF, top of the high range: about double") << 0xFF << 16.0 << 10.0;
}

// A learner tunes a software UART by writing OSCCAL; the clock follows at once.
void TestAvrCpu::osccalTunesTheRcOscillator()
{
    QFETCH(int, osccal);
    QFETCH(double, mhz);
    QFETCH(double, tolerance);
    ClockProgram c(0xE2, 1, static_cast<std::uint8_t>(osccal)); // 8 MHz, no CKDIV8
    c.runFor(ms(66));
    QVERIFY2(std::abs(c.pinHz() / 1e6 - mhz) <= mhz * tolerance / 100, qPrintable(QString::number(c.pinHz())));
    QVERIFY(std::abs(c.chip.clockHz() - c.pinHz()) < 1e3); // the period is whole picoseconds
}

void TestAvrCpu::ckoutPutsTheClockOnPb4_data()
{
    QTest::addColumn<int>("lowFuse");
    QTest::addColumn<qint64>("period"); // of PB4; 0: PB4 untouched
    QTest::newRow("CKOUT programmed, 1 MHz") << 0x22 << qint64(1'000'000);
    QTest::newRow("CKOUT programmed, 8 MHz") << 0xA2 << qint64(125'000);
    QTest::newRow("CKOUT unprogrammed") << 0x62 << qint64(0);
}

void TestAvrCpu::ckoutPutsTheClockOnPb4()
{
    QFETCH(int, lowFuse);
    QFETCH(qint64, period);
    ClockProgram c(static_cast<std::uint8_t>(lowFuse));
    // No clock on the pin during the start-up delay (64 ms).
    c.runFor(ms(63));
    QCOMPARE(c.changes(4), std::size_t {0});
    c.runFor(ms(2));
    QCOMPARE(c.period(4), Picos {period});
    QCOMPARE(c.changes(4) > 0, period > 0);
    // The program's own output on PB0 runs on as before.
    QCOMPARE(c.period(0), 6 * c.chip.core().cyclePicos());
}

void TestAvrCpu::unmodelledAccessesCounted_data()
{
    QTest::addColumn<QList<int>>("program"); // run once, then RJMP to itself
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first");
    QTest::newRow("IN from reserved I/O 0x00") << QList<int> {op::in(16, 0x00)} << 1 << 0x20;
    QTest::newRow("OUT to DWDR, then reserved 0x3C") << QList<int> {op::out(0x22, 16), op::out(0x3C, 16)} << 2 << 0x42;
    QTest::newRow("BODS and BODSE in MCUCR") << QList<int> {op::ldi(16, 0x84), op::out(0x35, 16)} << 1 << 0x55;
    QTest::newRow("MCUCR sleep bits, GPIOR0, SREG: modelled")
        << QList<int> {op::ldi(16, 0x20), op::out(0x35, 16), op::out(0x11, 16), op::in(17, 0x3F)} << 0 << -1;
}

void TestAvrCpu::unmodelledAccessesCounted()
{
    QFETCH(QList<int>, program);
    QFETCH(int, count);
    QFETCH(int, first);
    Attiny85 chip;
    for (int i = 0; i < program.size(); ++i)
        write(chip.flash(), i, {static_cast<std::uint16_t>(program[i])});
    write(chip.flash(), static_cast<int>(program.size()), {op::rjmp(-1)});
    chip.powerOn();
    chip.runUntil(ms(70));
    QCOMPARE(chip.unmodelledAccesses(), std::int64_t {count});
    QCOMPARE(chip.firstUnmodelledAddress(), first);
    // Counted for the program since it last started.
    chip.setResetPin(false);
    QCOMPARE(chip.unmodelledAccesses(), std::int64_t {0});
}

QTEST_GUILESS_MAIN(TestAvrCpu)
#include "test_avr_cpu.moc"
