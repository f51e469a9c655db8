// The ATtiny85's ADC, analog comparator, watchdog and EEPROM: avr-gcc programs for what a
// program sees, and a chip running only NOPs for the exact cycle a register write takes
// effect.

#include "attiny85/attiny85.h"
#include "attiny85/core.h"
#include "tests/support/avrprogram.h"

#include <QtTest>

#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace korvalin;
using namespace korvalin::avr;
using korvalin::test::AvrProgram;

namespace {

// Data addresses of the registers the tests write and read directly.
constexpr std::uint16_t Adcsrb = 0x23;
constexpr std::uint16_t Adcl = 0x24;
constexpr std::uint16_t Adch = 0x25;
constexpr std::uint16_t Adcsra = 0x26;
constexpr std::uint16_t Admux = 0x27;
constexpr std::uint16_t Acsr = 0x28;
constexpr std::uint16_t Eecr = 0x3C;
constexpr std::uint16_t Eedr = 0x3D;
constexpr std::uint16_t Eearl = 0x3E;
constexpr std::uint16_t Eearh = 0x3F;
constexpr std::uint16_t Wdtcr = 0x41;
constexpr std::uint16_t Mcusr = 0x54;

constexpr std::uint8_t Aden = 0x80, Adsc = 0x40, Adate = 0x20, Adif = 0x10;
constexpr std::uint8_t Wdif = 0x80, Wdie = 0x40, Wdce = 0x10, Wde = 0x08;
constexpr std::uint8_t Eempe = 0x04, Eepe = 0x02;
constexpr std::uint8_t Porf = 0x01, Wdrf = 0x08;

// Volts on PB0..PB5: AREF/AIN0 3.0, AIN1 0, ADC1 1.0, ADC3 0.5, ADC2 2.0, ADC0 4.5.
using PinVolts = std::array<double, 6>;
constexpr PinVolts StandardVolts {3.0, 0.0, 1.0, 0.5, 2.0, 4.5};

void feed(Attiny85& chip, PinVolts& volts)
{
    chip.analogInput = [&volts](int pin, Picos) { return volts[static_cast<std::size_t>(pin)]; };
}

// Powers the chip on and runs the program until its `done` is set: the engine time then, or
// -1 when the program did not load or did not finish within limitMs.
Picos powerOnUntilDone(AvrProgram& p, double limitMs = 200)
{
    if (!p.ok())
        return -1;
    p.chip.powerOn();
    for (double t = 1; t <= limitMs; t += 0.5) {
        p.runMs(t);
        if (p.u8("done"))
            return p.chip.now();
    }
    return -1;
}

// A chip whose flash holds only NOPs (or another one-cycle instruction), past its start-up: a register written from the
// test takes effect at a known cycle, and time can be run forward one cycle at a time.
struct NopChip {
    explicit NopChip(bool wdton = false, std::uint16_t opcode = 0x0000)
    {
        for (std::size_t i = 0; i < chip.flash().size(); i += 2) {
            chip.flash()[i] = static_cast<std::uint8_t>(opcode);
            chip.flash()[i + 1] = static_cast<std::uint8_t>(opcode >> 8);
        }
        if (wdton)
            chip.fuses().high &= static_cast<std::uint8_t>(~0x10);
        feed(chip, volts);
        chip.powerOn();
        while (chip.inReset())
            chip.runUntil(chip.now() + ms(1));
    }
    Core& core() { return chip.core(); }
    std::uint8_t reg(std::uint16_t addr) { return core().data()[addr]; }
    void write(std::uint16_t addr, std::uint8_t value) { core().writeData(addr, value); }
    void runCycles(Cycle n) { chip.runUntil(core().timeOfCycle(core().cycles() + n)); }
    // Cycles from now until `done` holds, running one cycle at a time; -1 past `limit`.
    Cycle cyclesUntil(const std::function<bool()>& done, Cycle limit)
    {
        const Cycle start = core().cycles();
        for (Cycle c = 1; c <= limit; ++c) {
            chip.runUntil(core().timeOfCycle(start + c));
            if (done())
                return c;
        }
        return -1;
    }

    Attiny85 chip;
    PinVolts volts = StandardVolts;
};

} // namespace

class TestAvrAnalog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void adcConvertsEachInputAndReference_data();
    void adcConvertsEachInputAndReference();
    void adifClearedByWritingOneNotBySbi();
    void temperatureSensorFollowsTheChip_data();
    void temperatureSensorFollowsTheChip();
    void adcConversionTimes_data();
    void adcConversionTimes();
    void adcDataRegisterHeldFromAdclToAdch();
    void adcFreeRunningInterrupts();
    void adcTriggeredByTimer0();
    void adcTriggersOnTheFlagsRisingEdge();
    void noiseReductionSleepStartsTheConversion();
    void comparatorEdgesAndInputs();
    void watchdogWakesFromPowerDown_data();
    void watchdogWakesFromPowerDown();
    void watchdogResetsWithWdrf();
    void watchdogTimedSequence_data();
    void watchdogTimedSequence();
    void watchdogFuseForcesResetMode();
    void watchdogRestartedByWdr_data();
    void watchdogRestartedByWdr();
    void interruptsWakeOnlyFromTheirSleepModes_data();
    void interruptsWakeOnlyFromTheirSleepModes();
    void eepromKeptAcrossPowerCycles();
    void eepromProgrammingModesAndTimes_data();
    void eepromProgrammingModesAndTimes();
    void eepromAccessHaltsTheCpu_data();
    void eepromAccessHaltsTheCpu();
    void eepromHaltFollowsTheInstruction_data();
    void eepromHaltFollowsTheInstruction();
};

void TestAvrAnalog::adcConvertsEachInputAndReference_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expected");
    QTest::newRow("ADC1 1.0 V, Vcc") << 0 << 204;
    QTest::newRow("ADC2 2.0 V, Vcc") << 1 << 409;
    QTest::newRow("ADC3 0.5 V, 1.1 V") << 2 << 465;
    QTest::newRow("ADC1 1.0 V, 2.56 V") << 3 << 400;
    QTest::newRow("ADC2 2.0 V, 2.56 V with AREF capacitor") << 4 << 800;
    QTest::newRow("ADC2 2.0 V, AREF 3.0 V") << 5 << 682;
    QTest::newRow("ADC2 2.0 V, 1.1 V: full scale") << 6 << 1023;
    QTest::newRow("bandgap, Vcc") << 7 << 225;
    QTest::newRow("ground") << 8 << 0;
    QTest::newRow("ADC0 4.5 V, Vcc") << 9 << 921;
    QTest::newRow("ADC2, left adjusted") << 10 << (409 << 6);
    QTest::newRow("temperature sensor at 25 C") << 11 << 300;
    QTest::newRow("ADC2 - ADC3, 1x") << 12 << 600;
    QTest::newRow("ADC3 - ADC2, bipolar: -300") << 13 << 1024 - 300;
    QTest::newRow("ADC3 - ADC2, 20x, bipolar: -512") << 14 << 0x200;
}

void TestAvrAnalog::adcConvertsEachInputAndReference()
{
    QFETCH(int, index);
    QFETCH(int, expected);
    AvrProgram p(QStringLiteral("analog_adc_channels"));
    PinVolts volts = StandardVolts;
    feed(p.chip, volts);
    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    QCOMPARE(p.u16("results", 2 * index), expected);
}

void TestAvrAnalog::adifClearedByWritingOneNotBySbi()
{
    AvrProgram p(QStringLiteral("analog_adc_channels"));
    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    QCOMPARE(p.u8("flagAfterSbi"), Adif);
    QCOMPARE(p.u8("flagAfterCopy"), 0);
}

void TestAvrAnalog::temperatureSensorFollowsTheChip_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<int>("expected");
    // The datasheet's typical values against the 1.1 V reference.
    QTest::newRow("-40 C") << -40.0 << 230;
    QTest::newRow("+25 C") << 25.0 << 300;
    QTest::newRow("+85 C") << 85.0 << 370;
}

void TestAvrAnalog::temperatureSensorFollowsTheChip()
{
    QFETCH(double, celsius);
    QFETCH(int, expected);
    AvrProgram p(QStringLiteral("analog_adc_channels"));
    p.chip.temperature = celsius;
    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    QVERIFY(std::abs(p.u16("results", 2 * 11) - expected) <= 1);
}

void TestAvrAnalog::adcConversionTimes_data()
{
    QTest::addColumn<int>("adps");
    QTest::addColumn<int>("divisor");
    QTest::newRow("CK/2") << 1 << 2;
    QTest::newRow("CK/8") << 3 << 8;
    QTest::newRow("CK/128") << 7 << 128;
}

void TestAvrAnalog::adcConversionTimes()
{
    QFETCH(int, adps);
    QFETCH(int, divisor);
    NopChip n;
    const auto adif = [&] { return (n.reg(Adcsra) & Adif) != 0; };
    const auto prescaler = static_cast<std::uint8_t>(adps);

    // The first conversion after ADEN: 25 ADC clocks from the next ADC clock edge.
    n.write(Adcsra, Aden | Adsc | prescaler);
    QCOMPARE(n.cyclesUntil(adif, 40 * divisor), 26 * divisor);
    QVERIFY(!(n.reg(Adcsra) & Adsc));

    // Later ones: 13 clocks, from an edge that comes at most one ADC clock after the write.
    n.runCycles(3);
    n.write(Adcsra, Aden | Adsc | Adif | prescaler);
    const Cycle second = n.cyclesUntil(adif, 40 * divisor);
    QVERIFY2(second > 13 * divisor && second <= 14 * divisor, qPrintable(QString::number(second)));

    // Free running: one conversion every 13 clocks.
    n.write(Adcsrb, 0);
    n.write(Adcsra, Aden | Adsc | Adate | Adif | prescaler);
    QVERIFY(n.cyclesUntil(adif, 40 * divisor) > 0);
    n.write(Adcsra, Aden | Adate | Adif | prescaler);
    QCOMPARE(n.cyclesUntil(adif, 40 * divisor), 13 * divisor);

    // Auto-triggered by the comparator: 13.5 clocks from the trigger's edge. The free-running
    // conversion under way ends first, and the comparator's output goes low before ADATE.
    n.write(Adcsra, Aden | Adif | prescaler);
    QVERIFY(n.cyclesUntil(adif, 40 * divisor) > 0);
    n.volts[0] = 0.0; // AIN0 below AIN1
    n.chip.analogInputChanged();
    n.write(Acsr, 0x10); // ACI cleared, so that the next edge raises it
    n.write(Adcsrb, 1);
    n.write(Adcsra, Aden | Adate | Adif | prescaler);
    n.runCycles(40 * divisor);
    QVERIFY(!adif());
    n.volts[0] = 1.0;
    n.chip.analogInputChanged();
    QCOMPARE(n.cyclesUntil(adif, 40 * divisor), 27 * divisor / 2);
}

void TestAvrAnalog::adcDataRegisterHeldFromAdclToAdch()
{
    NopChip n;
    const auto convert = [&] {
        n.write(Adcsra, Aden | Adsc | Adif | 3);
        return n.cyclesUntil([&] { return (n.reg(Adcsra) & Adif) != 0; }, 400) > 0;
    };
    n.write(Admux, 0x02); // ADC2 against Vcc
    QVERIFY(convert());
    QCOMPARE(int {n.core().readData(Adcl)}, 409 & 0xFF);
    // A conversion that ends between ADCL and ADCH is lost.
    n.volts[4] = 1.0;
    QVERIFY(convert());
    QCOMPARE(int {n.core().readData(Adch)}, 409 >> 8);
    QVERIFY(convert());
    QCOMPARE(int {n.core().readData(Adcl)}, 204);
    QCOMPARE(int {n.core().readData(Adch)}, 0);
    // ADLAR acts on the register at once.
    n.write(Admux, 0x22);
    QCOMPARE(int {n.core().readData(Adch)}, 204 >> 2);
    QCOMPARE(int {n.core().readData(Adcl)}, (204 & 3) << 6);
}

void TestAvrAnalog::adcFreeRunningInterrupts()
{
    AvrProgram p(QStringLiteral("analog_adc_freerun"));
    PinVolts volts = StandardVolts;
    feed(p.chip, volts);
    const Picos start = powerOnUntilDone(p);
    QVERIFY2(start > 0, qPrintable(p.error));
    const int before = p.u16("conversions");
    // 13 clocks of 16 us: 208 us a conversion, 100 in 20.8 ms.
    p.chip.runUntil(start + us(20800));
    QVERIFY(std::abs(p.u16("conversions") - before - 100) <= 1);
    QCOMPARE(p.u16("result"), 409);
    volts[4] = 1.0;
    p.chip.runUntil(p.chip.now() + ms(1));
    QCOMPARE(p.u16("result"), 204);
}

void TestAvrAnalog::adcTriggeredByTimer0()
{
    AvrProgram p(QStringLiteral("analog_adc_timer0"));
    PinVolts volts = StandardVolts;
    feed(p.chip, volts);
    const Picos start = powerOnUntilDone(p);
    QVERIFY2(start > 0, qPrintable(p.error));
    p.chip.runUntil(start + ms(80));
    QVERIFY2(std::abs(p.u16("conversions") - 10) <= 1, qPrintable(QString::number(p.u16("conversions"))));
    QCOMPARE(p.u16("result"), 204);
}

// TOV0 is never cleared: it rises once, and only that edge starts a conversion.
void TestAvrAnalog::adcTriggersOnTheFlagsRisingEdge()
{
    AvrProgram p(QStringLiteral("analog_adc_edge"));
    PinVolts volts = StandardVolts;
    feed(p.chip, volts);
    const Picos start = powerOnUntilDone(p);
    QVERIFY2(start > 0, qPrintable(p.error));
    p.chip.runUntil(start + ms(50)); // some 25 overflows
    QCOMPARE(p.u16("conversions"), 1);
}

void TestAvrAnalog::noiseReductionSleepStartsTheConversion()
{
    AvrProgram p(QStringLiteral("analog_adc_noise"));
    PinVolts volts = StandardVolts;
    feed(p.chip, volts);
    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    QCOMPARE(p.u8("wakeups"), 3);
    QCOMPARE(p.u16("result"), 102); // 0.5 V of 5 V
}

void TestAvrAnalog::comparatorEdgesAndInputs()
{
    AvrProgram p(QStringLiteral("analog_comparator"));
    PinVolts volts {1.0, 2.0, 0, 0.5, 0, 0};
    feed(p.chip, volts);
    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    const auto setAin0 = [&](double v) {
        volts[0] = v;
        p.chip.analogInputChanged();
        p.chip.runUntil(p.chip.now() + us(200));
    };
    QCOMPARE(p.u8("rises"), 0);
    setAin0(3.0);
    QCOMPARE(p.u8("rises"), 1);
    // ACO is up; the vector cleared ACI on its way in.
    QCOMPARE(p.u8("acsrInInterrupt") & 0x30, 0x20);
    setAin0(1.0); // a falling edge: not counted
    setAin0(2.5);
    QCOMPARE(p.u8("rises"), 2);

    // Bandgap against ADC3 through the ADC multiplexer; reading ACSR looks at the inputs.
    p.chip.core().data()[p.address("phase")] = 1;
    p.chip.runUntil(p.chip.now() + us(200));
    QCOMPARE(p.u8("output"), 1);
    volts[3] = 2.0;
    p.chip.runUntil(p.chip.now() + us(200));
    QCOMPARE(p.u8("output"), 0);
}

void TestAvrAnalog::watchdogWakesFromPowerDown_data()
{
    QTest::addColumn<int>("wdp");
    QTest::addColumn<double>("periodMs");
    QTest::newRow("2K cycles, 16 ms") << 0 << 16.0;
    QTest::newRow("4K cycles, 32 ms") << 1 << 32.0;
    QTest::newRow("16K cycles, 125 ms") << 3 << 128.0;
    QTest::newRow("1024K cycles, 8 s") << 9 << 8192.0;
}

void TestAvrAnalog::watchdogWakesFromPowerDown()
{
    QFETCH(int, wdp);
    QFETCH(double, periodMs);
    AvrProgram p(QStringLiteral("analog_wdt_wakeup"));
    p.chip.eeprom()[0] = static_cast<std::uint8_t>(wdp);
    const Picos start = powerOnUntilDone(p);
    QVERIFY2(start > 0, qPrintable(p.error));
    p.chip.runUntil(start + ms(3.9 * periodMs));
    QCOMPARE(p.u8("wakeups"), 3);
    QVERIFY(p.chip.sleeping());
    p.chip.runUntil(start + ms(4.1 * periodMs));
    QCOMPARE(p.u8("wakeups"), 4);
}

void TestAvrAnalog::watchdogResetsWithWdrf()
{
    AvrProgram p(QStringLiteral("analog_wdt_reset"));
    QVERIFY2(powerOnUntilDone(p, 1000) > 0, qPrintable(p.error));
    QCOMPARE(p.u8("boots"), 3);
    QCOMPARE(p.u8("mcusr", 0), Porf);
    QCOMPARE(p.u8("mcusr", 1), Wdrf); // reset mode
    QCOMPARE(p.u8("mcusr", 2), Wdrf); // interrupt, then reset
    QCOMPARE(p.u8("interrupts"), 1);
    // Switched off by the timed sequence, it stays off.
    p.chip.runUntil(p.chip.now() + ms(200));
    QCOMPARE(p.u8("boots"), 3);
}

void TestAvrAnalog::watchdogTimedSequence_data()
{
    QTest::addColumn<int>("gap"); // cycles from WDCE|WDE to the second write; -1: no WDCE
    QTest::addColumn<bool>("changed");
    QTest::newRow("without WDCE") << -1 << false;
    QTest::newRow("second write 1 cycle later") << 1 << true;
    QTest::newRow("second write 3 cycles later") << 3 << true;
    QTest::newRow("second write 6 cycles later") << 6 << false;
}

void TestAvrAnalog::watchdogTimedSequence()
{
    QFETCH(int, gap);
    QFETCH(bool, changed);
    NopChip n;
    // Reset mode needs no sequence to start.
    const Picos started = n.chip.now();
    n.write(Wdtcr, Wde);
    if (gap >= 0) {
        n.write(Wdtcr, Wdce | Wde);
        n.runCycles(gap);
    }
    n.write(Wdtcr, Wdie | 0x01); // WDE off, interrupt mode, 32 ms
    QCOMPARE((n.reg(Wdtcr) & Wde) == 0, changed);
    QCOMPARE(n.reg(Wdtcr) & 0x07, changed ? 1 : 0);
    QCOMPARE(n.reg(Wdtcr) & Wdce, 0);

    // Interrupt mode with I clear: WDIF rises when the counter, running since the first
    // write, reaches the new period, and nothing resets.
    if (changed) {
        QVERIFY(n.cyclesUntil([&] { return (n.reg(Wdtcr) & Wdif) != 0; }, 40000) > 0);
        QCOMPARE(n.chip.now() - started, ms(32));
        QCOMPARE(n.reg(Mcusr) & Wdrf, 0);
    } else {
        // The watchdog started at the first write; with WDIE set too it interrupts first.
        n.chip.runUntil(n.chip.now() + ms(17));
        QCOMPARE(n.reg(Wdtcr) & Wdif, Wdif);
    }
}

void TestAvrAnalog::watchdogFuseForcesResetMode()
{
    NopChip n(true);
    QCOMPARE(n.reg(Wdtcr) & Wde, Wde);
    n.write(Wdtcr, Wdce | Wde);
    n.write(Wdtcr, Wdie); // neither off nor interrupt mode under WDTON
    QCOMPARE(n.reg(Wdtcr) & Wde, Wde);
    n.chip.runUntil(n.chip.now() + ms(17));
    QCOMPARE(n.reg(Mcusr) & Wdrf, Wdrf);
    QVERIFY(n.chip.inReset());
}

void TestAvrAnalog::watchdogRestartedByWdr_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<bool>("resets");
    QTest::newRow("NOPs only: the watchdog bites") << 0x0000 << true;
    QTest::newRow("WDR in every instruction") << 0x95A8 << false;
}

void TestAvrAnalog::watchdogRestartedByWdr()
{
    QFETCH(int, opcode);
    QFETCH(bool, resets);
    NopChip n(false, static_cast<std::uint16_t>(opcode));
    n.write(Wdtcr, Wde); // reset mode, 16 ms
    n.chip.runUntil(n.chip.now() + ms(20));
    QCOMPARE((n.reg(Mcusr) & Wdrf) != 0, resets);
    QCOMPARE(n.chip.inReset(), resets);
}

void TestAvrAnalog::interruptsWakeOnlyFromTheirSleepModes_data()
{
    QTest::addColumn<int>("mode"); // SM1:0
    QTest::addColumn<bool>("wakes");
    QTest::newRow("idle") << 0 << true;
    QTest::newRow("ADC noise reduction") << 1 << true;
    QTest::newRow("power-down") << 2 << false;
}

void TestAvrAnalog::interruptsWakeOnlyFromTheirSleepModes()
{
    QFETCH(int, mode);
    QFETCH(bool, wakes);
    AvrProgram p(QStringLiteral("analog_sleep_wake"));
    p.chip.eeprom()[0] = static_cast<std::uint8_t>(mode);
    p.chip.powerOn();
    p.runMs(100);
    QVERIFY2(p.u8("asleep"), qPrintable(p.error));
    QCOMPARE(p.u8("woke") != 0, wakes);
    QCOMPARE(p.chip.sleeping(), !wakes);
}

void TestAvrAnalog::eepromKeptAcrossPowerCycles()
{
    AvrProgram p(QStringLiteral("analog_eeprom"));
    std::vector<int> written;
    p.chip.onEepromWrite = [&](int address) { written.push_back(address); };
    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    QCOMPARE(p.u8("runs"), 0xFF); // a new chip's EEPROM is erased
    QCOMPARE(int {p.chip.eeprom()[0x100]}, 0x00);
    QCOMPARE(p.u8("unlocked"), 0xFF); // EEPE without EEMPE wrote nothing
    QCOMPARE(p.u8("ready"), 1);
    QCOMPARE(written, std::vector<int> {0x100});

    QVERIFY2(powerOnUntilDone(p) > 0, qPrintable(p.error));
    QCOMPARE(p.u8("runs"), 0x00);
    QCOMPARE(int {p.chip.eeprom()[0x100]}, 0x01);
}

void TestAvrAnalog::eepromProgrammingModesAndTimes_data()
{
    QTest::addColumn<int>("mode"); // EEPM1:0
    QTest::addColumn<int>("gap"); // cycles from EEMPE to EEPE
    QTest::addColumn<double>("durationMs"); // 0: nothing is written
    QTest::addColumn<int>("after"); // the cell held 0x0F, EEDR 0x3C
    QTest::newRow("erase and write") << 0 << 2 << 3.4 << 0x3C;
    QTest::newRow("erase only") << 1 << 2 << 1.8 << 0xFF;
    QTest::newRow("write only: bits are only cleared") << 2 << 2 << 1.8 << 0x0C;
    QTest::newRow("EEPE 5 cycles after EEMPE") << 0 << 5 << 0.0 << 0x0F;
}

void TestAvrAnalog::eepromProgrammingModesAndTimes()
{
    QFETCH(int, mode);
    QFETCH(int, gap);
    QFETCH(double, durationMs);
    QFETCH(int, after);
    NopChip n;
    n.chip.eeprom()[0x1C3] = 0x0F;
    std::vector<Picos> written;
    n.chip.onEepromWrite = [&](int address) {
        QCOMPARE(address, 0x1C3);
        written.push_back(n.chip.now());
    };
    n.write(Eearh, 0x01);
    n.write(Eearl, 0xC3);
    n.write(Eedr, 0x3C);
    const auto eepm = static_cast<std::uint8_t>(mode << 4);
    n.write(Eecr, eepm | Eempe);
    n.runCycles(gap);
    n.write(Eecr, eepm | Eempe | Eepe);
    const Picos start = n.chip.now();
    n.chip.runUntil(start + ms(5));
    QCOMPARE(int {n.chip.eeprom()[0x1C3]}, after);
    QCOMPARE(n.reg(Eecr) & (Eepe | Eempe), 0);
    if (durationMs == 0) {
        QVERIFY(written.empty());
        return;
    }
    QCOMPARE(written.size(), std::size_t {1});
    QCOMPARE(written[0] - start, ms(durationMs));
}

void TestAvrAnalog::eepromAccessHaltsTheCpu_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("haltCycles");
    QTest::newRow("read: EERE") << false << 4;
    QTest::newRow("write: EEPE after EEMPE") << true << 2;
}

void TestAvrAnalog::eepromAccessHaltsTheCpu()
{
    QFETCH(bool, write);
    QFETCH(int, haltCycles);
    NopChip n;
    n.chip.eeprom()[0x42] = 0x99;
    n.write(Eearl, 0x42);
    if (write)
        n.write(Eecr, Eempe);
    const auto before = n.core().instructions();
    n.write(Eecr, write ? Eempe | Eepe : 0x01);
    n.runCycles(10);
    QCOMPARE(n.core().instructions() - before, 10 - haltCycles);
    if (!write) {
        QCOMPARE(int {n.reg(Eedr)}, 0x99);
        return;
    }
    // While the write is under way, EEAR and the mode stay as they were.
    n.write(Eearl, 0x00);
    n.write(Eecr, 0x30);
    QCOMPARE(int {n.reg(Eearl)}, 0x42);
    QCOMPARE(n.reg(Eecr) & 0x30, 0);
}

void TestAvrAnalog::eepromHaltFollowsTheInstruction_data()
{
    QTest::addColumn<int>("caseNo");
    QTest::addColumn<int>("haltCycles");
    QTest::newRow("SBI EECR, EERE: 4 cycles") << 0 << 4;
    QTest::newRow("SBI EECR, EEPE: 2 cycles") << 1 << 2;
}

// The halt counts from the end of the instruction that sets the strobe: TCNT0 read around
// the SBI advances by IN (1) + SBI (2) + the halt.
void TestAvrAnalog::eepromHaltFollowsTheInstruction()
{
    QFETCH(int, caseNo);
    QFETCH(int, haltCycles);
    AvrProgram p(QStringLiteral("analog_eeprom_halt"));
    QVERIFY2(p.ok(), qPrintable(p.error));
    p.chip.powerOn();
    p.chip.core().data()[0x60] = static_cast<std::uint8_t>(caseNo);
    p.runMs(70);
    QCOMPARE(int {p.chip.core().data()[0x61]}, 3 + haltCycles);
}

QTEST_GUILESS_MAIN(TestAvrAnalog)
#include "test_avr_analog.moc"
