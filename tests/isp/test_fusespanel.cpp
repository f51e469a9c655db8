// The "Fuses" tab: both presets into the virtual chip and onto the wire, the status texts,
// the failures, and the cycle gate around it all.

#include "app/mainwindow.h"
#include "isp/cyclegate.h"
#include "isp/fusespanel.h"
#include "tests/isp/recbench.h"
#include "tests/support/kitbench.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace korvalin;
using korvalin::test::bytesOnWire;
using korvalin::test::KitBench;
using korvalin::test::RecBench;

namespace {

// Packs three fuse values into a three-byte array in the order low, high, extended, which is the
// order the tests compare against both the chip's fuses and the contents of the fuses file.
QByteArray bytes3(int low, int high, int extended)
{
    // Starting from a one-byte QByteArray makes each + an append; adding two plain chars would be
    // integer arithmetic instead.
    return QByteArray(1, char(low)) + char(high) + char(extended);
}

// Everything statusBox showed, in order.
struct StatusLog : QObject {
    explicit StatusLog(QLineEdit* edit)
    {
        edit->setText(QStringLiteral("last run")); // so that clearing it shows
        // Every distinct text the box takes is appended in order, so an unchanged setText adds
        // nothing to the list.
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& t) { texts << t; });
    }
    QStringList texts;
};

QPushButton* button(FusesPanel& panel, const QString& which)
{
    // Any string other than "8 MHz" selects the 1 MHz button.
    return which == QLatin1String("8 MHz") ? panel.fuses8MhzButton : panel.fuses1MhzButton;
}

} // namespace

class TestFusesPanel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The temporary folder lives as long as the test object, so files written in one test function
    // are still there in the next unless init removes them.
    std::filesystem::path path() const { return dir_.path().toStdString(); }

private Q_SLOTS:
    void init()
    {
        // Qt Test runs init before each test function; removing both files here makes every test
        // start with a new chip unless it writes a file itself.
        std::filesystem::remove_all(path() / VirtualChip::FlashFileName);
        std::filesystem::remove_all(path() / VirtualChip::FusesFileName);
    }

    void startValuesAreTheOneMegahertzPreset()
    {
        RecBench b;
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        QCOMPARE(panel.fuseLow, 0x62);
        QCOMPARE(panel.fuseHigh, 0xDF);
        QCOMPARE(panel.fuseExtended, 0xFE);
        QCOMPARE(panel.statusBox->text(), QStringLiteral(" "));
        QVERIFY(b.port.log.empty()); // building the tab moves no line
    }

    void presetLandsInTheVirtualChip_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // An empty "before" means no fuses file is written, so the kit starts with a new chip.
        QTest::newRow("8 MHz onto a new chip") << "8 MHz" << QByteArray() << QByteArray("\xE2\xD6\xFE", 3);
        QTest::newRow("1 MHz onto an 8 MHz chip")
            << "1 MHz" << QByteArray("\xE2\xD6\xFE", 3) << QByteArray("\x62\xDF\xFE", 3);
    }
    void presetLandsInTheVirtualChip()
    {
        QFETCH(QString, which);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (!before.isEmpty()) {
            std::ofstream(path() / VirtualChip::FusesFileName, std::ios::binary).write(before.data(), before.size());
        }
        KitBench b(path());
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        StatusLog status(panel.statusBox);
        // Both clocks are read only after catchUp, so the elapsed times below count just what the
        // click adds.
        b.kit.catchUp();
        const double kitBefore = b.kit.now();
        const double pcBefore = b.clock.now();

        button(panel, which)->click();

        // The box is first cleared to a single space and then shows the result, with nothing in
        // between.
        QCOMPARE(status.texts, (QStringList {QStringLiteral(" "), QStringLiteral("   ok")}));
        const auto f = b.chip->fuses();
        QCOMPARE(bytes3(f.low, f.high, f.extended), after);
        std::ifstream file(path() / VirtualChip::FusesFileName, std::ios::binary);
        QCOMPARE(QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {})), after);
        QCOMPARE(b.chip->violations(), 0);
        QVERIFY(!b.kit.dtr() && !b.kit.rts() && !b.kit.breakOn()); // released: the chip runs
        QCOMPARE(bytes3(panel.fuseLow, panel.fuseHigh, panel.fuseExtended), after);
        // The waits pass in the kit's time, none in the PC's: 500 ms before the cycle, then the
        // cycle: 127.46 + 15.82 + 99.84 + 10 + 500 ms.
        QCOMPARE(b.clock.now(), pcBefore);
        const double waited = b.kit.now() - kitBefore;
        // Worked sum: 500 + 127.46 + 15.82 + 99.84 + 10 + 500 = 1253.12 ms, checked to a
        // nanosecond and printed with six decimals when it fails.
        QVERIFY2(std::abs(waited - 1253.12) < 1e-6, QByteArray::number(waited, 'f', 6));
    }

    void presetGoesOutOnTheWire_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<std::vector<int>>("bytes");
        QTest::newRow("Fuses 8 MHz, ZAV Bootloader") << "8 MHz"
                                                     << std::vector<int> {0xAC, 0x53, 0x00, 0x00, 0xAC, 0xA8, 0xD6,
                                                            0xD6, 0xAC, 0xA0, 0xE2, 0xE2, 0xAC, 0xA4, 0xFE, 0xFE};
        QTest::newRow("Fuses 1 MHz, Default Settings") << "1 MHz"
                                                       << std::vector<int> {0xAC, 0x53, 0x00, 0x00, 0xAC, 0xA8, 0xDF,
                                                              0xDF, 0xAC, 0xA0, 0x62, 0x62, 0xAC, 0xA4, 0xFE, 0xFE};
    }
    void presetGoesOutOnTheWire()
    {
        QFETCH(QString, which);
        QFETCH(std::vector<int>, bytes);
        RecBench b;
        // Answers the third byte on the wire with 0x53 and the seventh with 0xA8, the two replies
        // the cycle checks, so the whole write goes out.
        b.answer({{2, 0x53}, {6, 0xA8}});
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        button(panel, which)->click();
        QCOMPARE(bytesOnWire(b.port.log), bytes);
        QCOMPARE(panel.statusBox->text(), QStringLiteral("   ok"));
        // The end: reset held with clock and data released, 500 ms, purge, reset released.
        QCOMPARE(b.port.log.back().op, std::string("dtr"));
        QCOMPARE(b.port.log.back().arg, 0);
        // The last call releases DTR and the one before it is the purge, so reset is released only
        // after the input is cleared.
        QCOMPARE(b.port.log[b.port.log.size() - 2].op, std::string("purge"));
    }

    void wrongHighFuseEchoShowsFehlerButWritesAllThree()
    {
        RecBench b;
        // The seventh byte's reply is 0x00 instead of 0xA8, so the high-fuse echo check fails
        // while Programming Enable still succeeds.
        b.answer({{2, 0x53}, {6, 0x00}});
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        StatusLog status(panel.statusBox);
        panel.fuses1MhzButton->click();
        QCOMPARE(
            status.texts, (QStringList {QStringLiteral(" "), QStringLiteral("   ok"), QStringLiteral("  Fehler")}));
        // All 16 bytes still go out: a failed echo stops neither the low nor the extended fuse
        // write.
        QCOMPARE(bytesOnWire(b.port.log).size(), std::size_t {16});
        QVERIFY(!b.port.dtr && !b.port.rts && !b.port.brk);
    }

    void noAnswerShowsFehlerAndSendsNoFuseInstruction()
    {
        RecBench b; // CTS stays off: every byte reads 0xFF
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        panel.fuses8MhzButton->click();
        QCOMPARE(panel.statusBox->text(), QStringLiteral("  Fehler"));
        // Programming Enable once on each rung of the pace ladder, nothing after it.
        std::vector<int> enables;
        // Three bytes per rung: the third byte's reply never matches, so each rung gives up after
        // it and the next rung starts over.
        for (std::size_t i = 0; i < Isp::PaceLadder.size(); ++i)
            enables.insert(enables.end(), {0xAC, 0x53, 0x00});
        QCOMPARE(bytesOnWire(b.port.log), enables);
        QVERIFY(!b.port.dtr && !b.port.rts && !b.port.brk);
    }

    // "Chip lesen" shows the status in the box and the reading below the buttons; without a
    // chip the box says "  Fehler" and the reading says why nothing answered.
    void chipReadShowsStatusAndReading_data()
    {
        QTest::addColumn<bool>("withChip");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("new chip") << true << "   ok"
                                  << "Signatur 1E 93 0B: ATtiny85";
        QTest::newRow("no chip") << false << "  Fehler"
                                 << "Signatur FF FF FF: keine Antwort: Kit nicht angeschlossen, ohne Strom, oder "
                                    "RESET als Port-Pin (RSTDISBL) abgeschaltet";
    }
    void chipReadShowsStatusAndReading()
    {
        QFETCH(bool, withChip);
        QFETCH(QString, status);
        QFETCH(QString, firstLine);
        // The second argument decides whether the virtual kit has a chip behind it.
        KitBench b(path(), withChip);
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        bool buttonsOffMeanwhile = false;
        gate.onProgress(
            [&] { buttonsOffMeanwhile = !panel.chipReadButton->isEnabled() && !panel.fuses8MhzButton->isEnabled(); });
        panel.chipReadButton->click();
        QCOMPARE(panel.statusBox->text(), status);
        QCOMPARE(panel.chipReport->toPlainText().split(QLatin1Char('\n')).first(), firstLine);
        QVERIFY(buttonsOffMeanwhile);
        QVERIFY(panel.chipReadButton->isEnabled());
        if (withChip)
            QCOMPARE(b.chip->fuses(), VirtualChip::Fuses {}); // reading writes nothing
    }

    void missingDeviceShowsFehler()
    {
        KitBench b(path());
        // Opening a port with no device fails, so the panel has no open line when the button is
        // pressed.
        QVERIFY(!b.com.portOpen("COM1:9600,N,8,1")); // COM1 is no device here
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        panel.fuses8MhzButton->click();
        QCOMPARE(panel.statusBox->text(), QStringLiteral("  Fehler"));
        QCOMPARE(b.chip->fuses(), VirtualChip::Fuses {});
        QVERIFY(!std::filesystem::exists(path() / VirtualChip::FusesFileName));
    }

    void chipInWrongStateShowsFehlerWithLinesReleased()
    {
        std::ofstream(path() / VirtualChip::FusesFileName, std::ios::binary).write("\x62\x5F\xFF", 3); // RSTDISBL
        KitBench b(path());
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        panel.fuses8MhzButton->click();
        QCOMPARE(panel.statusBox->text(), QStringLiteral("  Fehler"));
        // The fuses stay exactly as written before the kit started: the failed cycle wrote none of
        // the three.
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0x62, 0x5F, 0xFF}));
        QVERIFY(!b.kit.dtr() && !b.kit.rts() && !b.kit.breakOn());
    }

    // The buttons take the gate before they let pending messages run, so nothing that runs
    // then can start a second cycle or move the lines; whatever the outcome, it is let go.
    void cycleHoldsTheGateFromTheFirstStep_data()
    {
        QTest::addColumn<bool>("chipAnswers");
        QTest::newRow("ok") << true;
        QTest::newRow("Fehler") << false;
    }
    void cycleHoldsTheGateFromTheFirstStep()
    {
        QFETCH(bool, chipAnswers);
        RecBench b;
        if (chipAnswers)
            b.answer({{2, 0x53}, {6, 0xA8}});
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        std::vector<bool> changes;
        gate.onChange([&](bool busy) { changes.push_back(busy); });

        struct Seen {
            bool ran = false, busy = false, buttonsEnabled = true;
            QString status;
            double t = -1;
        } seen;
        // A queued call runs only when pending events are processed, which the click handler does
        // once before its waits; the lambda therefore sees the state in the middle of the cycle.
        QMetaObject::invokeMethod(
            &panel,
            [&] {
                seen.ran = true;
                seen.busy = gate.busy();
                seen.buttonsEnabled = panel.fuses8MhzButton->isEnabled() || panel.fuses1MhzButton->isEnabled();
                seen.status = panel.statusBox->text();
                seen.t = b.clock.clockMillis();
                // Qt ignores click() on a disabled button, and the direct call that follows must
                // also be refused, since the gate is held.
                panel.fuses1MhzButton->click(); // a second press meanwhile: refused
                panel.programFuses1Mhz();
            },
            Qt::QueuedConnection);
        // Restarting the clock makes seen.t the time since the press, so 0.0 means the lambda ran
        // before any wait.
        b.clock.clockStart();
        panel.fuses8MhzButton->click();

        QVERIFY(seen.ran); // pending messages ran once, inside the handler
        QVERIFY(seen.busy);
        QVERIFY(!seen.buttonsEnabled);
        QCOMPARE(seen.status, QStringLiteral(" "));
        QCOMPARE(seen.t, 0.0); // before the 500 ms wait
        // The gate went busy once and free once, so neither the second press nor the direct call
        // opened a second cycle.
        QCOMPARE(changes, (std::vector<bool> {true, false}));
        QVERIFY(panel.fuses8MhzButton->isEnabled() && panel.fuses1MhzButton->isEnabled());
        // One cycle only: the fuse writes, or Programming Enable on each rung of the ladder.
        QCOMPARE(bytesOnWire(b.port.log).size(), chipAnswers ? std::size_t {16} : 3 * Isp::PaceLadder.size());
    }

    // The whole window, started on COM9 with the virtual kit's chip in its working folder.
    void windowWritesTheChipOnCom9AndFailsOnAMissingPort()
    {
        // The working folder's ini names COM9, which the window picks up at start and checks as
        // the ninth port item, index 8.
        std::ofstream(path() / "Velotrix.ini", std::ios::binary) << "COM9\r\n";
        KitBench b(path());
        MainWindow form(b.com, b.station.gate(), dir_.path());
        QVERIFY(form.portItems[8]->isChecked());
        form.showTab(MainWindow::Tab::Fuses);

        form.fusesPanel->fuses8MhzButton->click();
        QCOMPARE(form.fusesPanel->statusBox->text(), QStringLiteral("   ok"));
        std::ifstream file(path() / VirtualChip::FusesFileName, std::ios::binary);
        QCOMPARE(QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {})),
            QByteArray("\xE2\xD6\xFE", 3));
        QCOMPARE(b.chip->violations(), 0);
        QVERIFY(!b.kit.dtr() && !b.kit.rts() && !b.kit.breakOn());

        form.choosePort(2); // no device behind COM2 here
        // A port that fails to open leaves portNumber at 0, so the next cycle runs with no line.
        QCOMPARE(form.portNumber, 0);
        const double before = b.clock.now();
        form.fusesPanel->fuses1MhzButton->click();
        QCOMPARE(form.fusesPanel->statusBox->text(), QStringLiteral("  Fehler"));
        QVERIFY(b.clock.now() > before); // the cycle ran, on no line
        // The chip keeps the 8 MHz preset from the first press, and the failed second cycle still
        // causes no violation.
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0xE2, 0xD6, 0xFE}));
        QCOMPARE(b.chip->violations(), 0);
        // init does not remove this file, so it is deleted here to keep it out of later tests.
        std::filesystem::remove(path() / "Velotrix.ini");
    }

    void buttonsDoNothingWhileAnotherCycleRuns()
    {
        RecBench b;
        CycleGate gate;
        FusesPanel panel(b.com, b.isp, gate, nullptr);
        {
            // Cycle holds the gate from construction until the end of this block, just as another
            // tab's upload would.
            const CycleGate::Cycle upload(gate);
            QVERIFY(!panel.fuses8MhzButton->isEnabled() && !panel.fuses1MhzButton->isEnabled());
            // Called directly, past the disabled buttons, and still refused: nothing goes on the
            // wire and the status is not even cleared.
            panel.programFuses8Mhz();
            panel.programFuses1Mhz();
        }
        QVERIFY(b.port.log.empty());
        QCOMPARE(panel.statusBox->text(), QStringLiteral(" "));
        QVERIFY(panel.fuses8MhzButton->isEnabled() && panel.fuses1MhzButton->isEnabled());
    }
};

QTEST_MAIN(TestFusesPanel)
#include "test_fusespanel.moc"
