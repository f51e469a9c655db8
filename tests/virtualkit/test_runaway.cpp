// A legal program that costs the engine far more than real time (Timer1 from the 64 MHz PLL,
// OCR1C = 1, toggling OC1A) in the chip: the window's event loop keeps turning, and a
// programming cycle still ends.

#include "virtualkit/kitstatetext.h"
#include "isp/cyclegate.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "station/kitticker.h"
#include "terminal/terminallogic.h"
#include "tests/support/kitbench.h"
#include "tests/upload/hexfixtures.h"
#include "upload/uploadrun.h"
#include "virtualkit/kitmonitor.h"
#include "virtualkit/uart.h"
#include "virtualkit/virtualkitline.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// PLLCSR = PLLE | PCKE; OCR1C = OCR1A = 1; DDRB = PB1; TCCR1 = CTC1 | COM1A0 | CS10; loop.
constexpr std::uint16_t Runaway[] = {0xE006, 0xBD07, 0xE001, 0xBD0D, 0xBD0E, 0xE002, 0xBB07, 0xE901, 0xBF00, 0xCFFF};

void writeRunaway(const std::filesystem::path& dir)
{
    std::string flash(VirtualChip::FlashBytes, '\xFF');
    for (std::size_t i = 0; i < std::size(Runaway); ++i) {
        flash[2 * i] = static_cast<char>(Runaway[i] & 0xFF);
        flash[2 * i + 1] = static_cast<char>(Runaway[i] >> 8);
    }
    std::ofstream(dir / VirtualChip::FlashFileName, std::ios::binary) << flash;
}

// A board that sends on PB1 without a pause at 9600 Bd, and whose every millisecond costs
// Cost milliseconds of the clock to run.
struct CostlySender : KitDevice {
    static constexpr double Cost = 10;
    explicit CostlySender(TestClock& c)
        : clock(c)
    {
    }
    void plugged(VirtualKit& k, double t, const KitPins&) override
    {
        kit = &k;
        ran = next = t;
    }
    void runUntil(double t) override
    {
        clock.advance(Cost * (t - ran));
        ran = t;
        for (; next < t + 2; next += 10'000.0 / 9600)
            for (const auto& e : FrameEdges({next, static_cast<std::uint8_t>(next), {9600, 'N', 8, 10}}))
                kit->pb1Changed(e.t, e.high);
    }
    TestClock& clock;
    VirtualKit* kit = nullptr;
    double ran = 0;
    double next = 0;
};

double wallMillis()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

class TestRunaway : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventLoopKeepsTurning()
    {
        QTemporaryDir dir;
        writeRunaway(dir.path().toStdString());
        TestClock clock;
        VirtualKit kit(clock);
        kit.setBudgetClock(wallMillis);
        VirtualChip chip(dir.path().toStdString(), kit.pins());
        kit.attach(&chip);
        QVERIFY(chip.runsProgram());

        // Each tick of the kit's ticker stands for ten seconds on the clock: no engine keeps
        // up with that, however fast.
        QObject owner;
        QTimer* ticker = StartKitTicker(kit, &owner);
        connect(ticker, &QTimer::timeout, &owner, [&clock] { clock.advance(10'000); });
        QTimer probe;
        probe.setInterval(20);
        QElapsedTimer wall;
        wall.start();
        int fired = 0;
        qint64 last = 0;
        qint64 worstGap = 0;
        connect(&probe, &QTimer::timeout, &owner, [&] {
            const qint64 now = wall.elapsed();
            worstGap = std::max(worstGap, now - last);
            last = now;
            ++fired;
        });
        probe.start();
        QTRY_VERIFY_WITH_TIMEOUT(fired >= 20, 20'000);
        // Without the budget one tick alone takes minutes; 5 s leaves a loaded machine or a
        // sanitizer build room and still tells the two apart.
        QVERIFY2(worstGap < 5'000, qPrintable(QStringLiteral("longest gap %1 ms").arg(worstGap)));
        QVERIFY(kit.now() < clock.now() - 10'000);

        KitMonitor monitor(kit, chip);
        const auto frame = monitor.frame();
        QCOMPARE(frame.state, KitMonitor::State::Running);
        QVERIFY2(frame.slowdown > 100, qPrintable(QString::number(frame.slowdown)));
        const QString text = KitStateText(frame, QLocale(QLocale::German, QLocale::Germany));
        QVERIFY2(text.startsWith(QStringLiteral("läuft, 1 MHz, "))
                && text.endsWith(QStringLiteral("x langsamer als Echtzeit")),
            qPrintable(text));
    }

    // The "Terminal" tab's receive tick: every count of waiting bytes and every read catches
    // the kit up. On a board that costs ten times real time and sends without a pause, the
    // tick found a byte after each catch-up and went on for thousands of them; it may spend
    // one budget, and the kit falls behind instead. The clock is the budget clock: the cost
    // of running the board is what moves it.
    void terminalTickSpendsOneBudget()
    {
        TestClock clock;
        VirtualKit kit(clock);
        kit.setBudgetClock([&clock] { return clock.now(); });
        CostlySender board(clock);
        kit.attach(&board);
        SystemLineFactory lines {VirtualKitOpener(kit)};
        Rscom com {clock, lines};
        QVERIFY(com.portOpen("COM9:9600,N,8,1"));
        com.portSetTimeouts(2); // as the Terminal tab sets it
        TerminalReceiver receiver;
        double worst = 0;
        for (int tick = 0; tick < 100; ++tick) {
            clock.advance(10); // the window idles
            kit.catchUp(); // the kit's ticker
            const double before = clock.now();
            receiver.drain(com);
            worst = std::max(worst, clock.now() - before);
        }
        QVERIFY(kit.bytesToHost() > 10);
        QVERIFY2(worst <= VirtualKit::CatchUpBudgetMs + 2 * VirtualKit::BudgetSliceMs * CostlySender::Cost,
            qPrintable(QString::number(worst)));
        QVERIFY2(kit.slowdown() > 2, qPrintable(QString::number(kit.slowdown())));
    }

    // A read (the "Interface" tab's poll) waits no longer than its time-out on the budget
    // clock; the kit time it could not run is let go.
    void readTakesNoLongerThanItsTimeOut()
    {
        QTemporaryDir dir;
        writeRunaway(dir.path().toStdString());
        TestClock clock;
        VirtualKit kit(clock);
        double spent = 0;
        kit.setBudgetClock([&spent] { return spent += 1; }); // every look costs a millisecond
        VirtualChip chip(dir.path().toStdString(), kit.pins());
        kit.attach(&chip);
        std::string error;
        auto line = OpenVirtualKitLine(kit, error);
        QVERIFY(line);
        line->setTimeouts(300);
        line->setDtr(false); // RESET high: the program runs
        const double before = spent;
        QCOMPARE(line->readByte(), -1);
        QVERIFY2(spent - before < 320, qPrintable(QString::number(spent - before)));
        QVERIFY2(clock.now() >= 301, qPrintable(QString::number(clock.now())));
        QVERIFY2(kit.now() < clock.now() - 200, qPrintable(QString::number(kit.now())));
    }

    // Uploading the program itself: once it starts, the cycle's last steps run it, and they
    // must end all the same; so must a second upload over it.
    void uploadsEndWithSuchAProgram()
    {
        QTemporaryDir dir;
        QByteArray hex;
        for (std::size_t i = 0; i < std::size(Runaway); i += 8) {
            std::vector<int> bytes;
            for (std::size_t j = i; j < std::min(i + 8, std::size(Runaway)); ++j)
                bytes.insert(bytes.end(), {Runaway[j] & 0xFF, Runaway[j] >> 8});
            hex += QByteArray::fromStdString(hexRecord(static_cast<int>(2 * i), 0, bytes)) + "\r\n";
        }
        HexFileOnDisk file(hex + QByteArray::fromStdString(EndRecord) + "\r\n");

        KitBench bench(dir.path().toStdString());
        bench.kit.setBudgetClock(wallMillis);
        CycleGate gate;
        UploadRun run(bench.com, bench.isp, gate);
        QString status;
        run.hooks.chooseFile = [&](const QString&) { return std::optional<QString>(file.path()); };
        run.hooks.showStatus = [&](const QString& s) { status = s; };
        for (int round = 0; round < 2; ++round) {
            run.loadHex();
            QCOMPARE(status, QStringLiteral("   ok"));
            QVERIFY(bench.chip->runsProgram());
            QCOMPARE(bench.chip->flash()[0], std::uint8_t {0x06});
        }
    }
};

QTEST_GUILESS_MAIN(TestRunaway)
#include "test_runaway.moc"
