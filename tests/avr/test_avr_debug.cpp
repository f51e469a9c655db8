// The engine's side of the debugger: watchpoints caught on every path a program reaches the
// data space by, breakpoints that leave the flash alone, and runs that end early.
#include "attiny85/core.h"

#include <QtTest>

#include <initializer_list>
#include <vector>

using namespace korvalin::avr;

namespace {

using Words = std::vector<std::uint16_t>;

// X = 0x0100, Y + 1 = 0x0100, -Z = 0x0100: every pointer form reaches SRAM byte 0x100.
const Words Setup = {0xE0A0, 0xE0B1, 0xEFCF, 0xE0D0, 0xE0E1, 0xE0F1};
constexpr std::uint16_t Nop = 0x0000;
constexpr std::uint16_t Halt = 0xCFFF; // rjmp .-2: the program ends in a loop

struct Rig {
    std::array<std::uint8_t, FlashBytes> flash {};
    Core core {flash};
    explicit Rig(const Words& program)
    {
        int at = 0;
        for (std::uint16_t w : program) {
            flash[2 * at] = static_cast<std::uint8_t>(w);
            flash[2 * at + 1] = static_cast<std::uint8_t>(w >> 8);
            ++at;
        }
        core.flashChanged(0, FlashBytes);
    }
    void run() { core.runUntil(core.now() + 1'000'000'000); } // 1 ms: far past the program
};

Words Program(const Words& body)
{
    Words w = Setup;
    w.insert(w.end(), body.begin(), body.end());
    w.push_back(Halt);
    return w;
}

} // namespace

Q_DECLARE_METATYPE(Words)

class TestAvrDebug : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void watchCatchesEveryAccessPath_data();
    void watchCatchesEveryAccessPath();
    void watchCatchesInterruptEntry();
    void breakpointStopsBeforeItsInstruction();
};

void TestAvrDebug::watchCatchesEveryAccessPath_data()
{
    QTest::addColumn<Words>("body");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("kinds");
    QTest::addColumn<int>("stop"); // Core::DebugStop::Kind
    QTest::addColumn<int>("pc"); // after the instruction that made the access

    constexpr int R = Core::WatchRead, W = Core::WatchWrite;
    constexpr int Read = Core::DebugStop::Read, Write = Core::DebugStop::Write;
    const int after = static_cast<int>(Setup.size()) + 1;
    QTest::newRow("IN PORTB") << Words {0xB308} << 0x38 << R << Read << after;
    QTest::newRow("OUT PORTB") << Words {0xBB08} << 0x38 << W << Write << after;
    QTest::newRow("SBI writes") << Words {0x9AC0} << 0x38 << W << Write << after;
    QTest::newRow("CBI reads") << Words {0x98C0} << 0x38 << R << Read << after;
    QTest::newRow("SBIC reads and skips") << Words {0x99C0, Nop} << 0x38 << R << Read << after + 1;
    QTest::newRow("OUT with access watch") << Words {0xBB08} << 0x38 << (R | W) << Write << after;
    QTest::newRow("LDS") << Words {0x9100, 0x0100} << 0x100 << R << Read << after + 1;
    QTest::newRow("STS") << Words {0x9300, 0x0100} << 0x100 << W << Write << after + 1;
    QTest::newRow("LD X") << Words {0x910C} << 0x100 << R << Read << after;
    QTest::newRow("ST X+") << Words {0x930D} << 0x100 << W << Write << after;
    QTest::newRow("LDD Y+1") << Words {0x8109} << 0x100 << R << Read << after;
    QTest::newRow("ST -Z") << Words {0x9302} << 0x100 << W << Write << after;
    QTest::newRow("PUSH") << Words {0x930F} << 0x25F << W << Write << after;
    QTest::newRow("POP") << Words {0x930F, 0x910F} << 0x25F << R << Read << after + 1;
    QTest::newRow("RCALL") << Words {0xD000} << 0x25E << W << Write << after;
    QTest::newRow("RET") << Words {0xD001, Halt, 0x9508} << 0x25F << R << Read << after;
    QTest::newRow("a register through LD") << Words {0x910C} << 0x100 << W << -1 << -1;
}

void TestAvrDebug::watchCatchesEveryAccessPath()
{
    QFETCH(Words, body);
    QFETCH(int, addr);
    QFETCH(int, kinds);
    QFETCH(int, stop);
    QFETCH(int, pc);
    Rig rig(Program(body));
    rig.core.setWatch(static_cast<std::uint16_t>(addr), static_cast<std::uint8_t>(kinds));
    rig.run();
    if (stop < 0) {
        // A read past a write watch: the program runs to its end.
        QCOMPARE(rig.core.debugStop().kind, Core::DebugStop::None);
        return;
    }
    QCOMPARE(static_cast<int>(rig.core.debugStop().kind), stop);
    QCOMPARE(static_cast<int>(rig.core.debugStop().addr), addr);
    QCOMPARE(static_cast<int>(rig.core.pc()), pc);
    // Stopped, it stays: nothing runs until the debugger resumes.
    const auto cycles = rig.core.cycles();
    rig.run();
    QCOMPARE(rig.core.cycles(), cycles);
    rig.core.setWatch(static_cast<std::uint16_t>(addr), 0);
    rig.core.resume();
    rig.run();
    QCOMPARE(rig.core.debugStop().kind, Core::DebugStop::None);
}

void TestAvrDebug::watchCatchesInterruptEntry()
{
    // SEI, then an interrupt pushes the return address: a write to the watched stack byte.
    struct Raise : Event {
        void fire(Core& core, Picos) override { core.setInterrupt(1, true); }
    } raise;
    Rig rig({0x9478, Nop, Nop, Halt});
    rig.core.schedule(raise, rig.core.timeOfCycle(2));
    rig.core.setWatch(0x25F, Core::WatchWrite);
    rig.run();
    QCOMPARE(rig.core.debugStop().kind, Core::DebugStop::Write);
    QCOMPARE(rig.core.debugStop().addr, std::uint16_t {0x25F});
    QCOMPARE(rig.core.pc(), std::uint16_t {1}); // at the vector
}

void TestAvrDebug::breakpointStopsBeforeItsInstruction()
{
    // 0: inc r16, 1: inc r16, 2: inc r17, 3: rjmp 0
    Rig rig({0x9503, 0x9503, 0x9513, 0xCFFC});
    const auto flash = rig.flash;
    rig.core.setBreakpoint(2, true);
    QVERIFY(rig.flash == flash);
    rig.run();
    QCOMPARE(rig.core.debugStop().kind, Core::DebugStop::Breakpoint);
    QCOMPARE(rig.core.pc(), std::uint16_t {2});
    QCOMPARE(rig.core.reg(16), std::uint8_t {2});
    QCOMPARE(rig.core.reg(17), std::uint8_t {0});
    // Resumed at the breakpoint, its instruction runs, and the next round stops again.
    rig.core.resume();
    rig.run();
    QCOMPARE(rig.core.pc(), std::uint16_t {2});
    QCOMPARE(rig.core.reg(16), std::uint8_t {4});
    QCOMPARE(rig.core.reg(17), std::uint8_t {1});
    // A single step from the breakpoint executes it.
    rig.core.resume();
    rig.core.step();
    QCOMPARE(rig.core.pc(), std::uint16_t {3});
    // New flash contents keep the mark; removed, the program runs through.
    rig.core.flashChanged(0, FlashBytes);
    rig.core.resume();
    rig.run();
    QCOMPARE(rig.core.debugStop().kind, Core::DebugStop::Breakpoint);
    rig.core.setBreakpoint(2, false);
    rig.core.resume();
    rig.run();
    QCOMPARE(rig.core.debugStop().kind, Core::DebugStop::None);
    QVERIFY(rig.core.reg(17) > 10);
}

QTEST_GUILESS_MAIN(TestAvrDebug)
#include "test_avr_debug.moc"
