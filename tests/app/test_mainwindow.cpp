/*
 * Qt Test cases that drive MainWindow against a recording serial-port double and a test clock,
 * never a real kit except in the one test that uses a pty. Fixture writes the settings file into a
 * temporary folder, builds the window lazily and exposes the port's call log. Each test reads that
 * log, the menu's check marks and tooltips, and the saved files to check several things: which
 * port is opened, what is written at exit, which timers and panels each tab turns on, and how a
 * programming cycle keeps out every other write. Several tests replace the upload hooks to feed a
 * hex file, count reads or inject events at the cycle's pause points.
 */
#include "app/mainwindow.h"
#include "firmware/interfacepanel.h"
#include "firmware/monitorlink.h"
#include "firmware/paintbox.h"
#include "firmware/scopepanel.h"
#include "isp/fusespanel.h"
#include "isp/portspanel.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "storage/filewriter.h"
#include "terminal/keymemo.h"
#include "terminal/terminalpanel.h"
#include "tests/support/pty.h"
#include "tests/support/recordingline.h"
#include "tests/upload/hexfixtures.h"
#include "upload/autoupload.h"
#include "upload/uploadpanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// A window on the recording double, in a folder of its own for the settings file.
struct Fixture {
    // When settings are given, they are written byte for byte in binary mode, so a "\r\n" ending
    // survives, before any window exists; nullptr leaves the folder without a settings file, the
    // first-start case.
    explicit Fixture(const char* settings = nullptr)
    {
        if (settings)
            std::ofstream(path(), std::ios::binary) << settings;
    }
    // The settings file lies in the temporary folder that form() hands to MainWindow as its
    // folder, so each fixture has its own.
    std::filesystem::path path() const { return std::filesystem::path(dir.path().toStdString()) / "Velotrix.ini"; }
    // Reads the whole file in binary so the window's CRLF compares exactly; a file that cannot be
    // opened leaves the stream empty and an empty string is returned.
    std::string saved() const
    {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The window is built on first use, so a test can mark devices missing or set hooks before
    // construction; after window.reset() the next call builds a fresh window on the same folder,
    // com and gate.
    MainWindow& form()
    {
        if (!window)
            window = std::make_unique<MainWindow>(com, gate, dir.path());
        return *window;
    }
    // Maps the nine port menu items to COM numbers: item n-1 is COMn, so a window with only
    // portItems[1] checked yields {2}.
    std::vector<int> checkedItems()
    {
        std::vector<int> out;
        for (int n = 1; n <= 9; ++n)
            if (form().portItems[static_cast<std::size_t>(n - 1)]->isChecked())
                out.push_back(n);
        return out;
    }
    // Counts the calls the recording port logged under that name since construction or the last
    // clearLog().
    int count(const std::string& op) const { return static_cast<int>(port.calls(op).size()); }

    // Member order matters: port and com take the clock by reference and com wraps port, so they
    // are declared after it; window comes last, so it is destroyed first, while the line it uses
    // still exists.
    QTemporaryDir dir;
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    CycleGate gate;
    std::unique_ptr<MainWindow> window;
};

// Everything a user can press or type that writes a byte or moves a line, pressed once. Clicks
// and keys go straight to each widget, shown or not, as they would reach it with the focus.
void pressEverything(MainWindow& form)
{
    // Clicking the centre of each tab's rectangle goes through the tab bar's own mouse handling,
    // as a user's click would.
    auto* tabs = form.tabs;
    for (int i = 0; i < tabs->count(); ++i)
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    auto* iface = form.interfacePanel;
    auto* term = form.terminalPanel;
    // Every box and button that toggles a line, a register or a scope mode, clicked once each.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*> {iface->ddrb0Box, iface->ddrb3Box,
             iface->ddrb4Box, iface->portb0Box, iface->portb3Box, iface->portb4Box, iface->startPwmButton,
             form.scopePanel->oneChannelButton, form.scopePanel->twoChannelsButton, form.portsPanel->pb0Box,
             form.portsPanel->pb2Box, term->dtrBox, term->rtsBox, term->txdBox})
        QTest::mouseClick(b, Qt::LeftButton);
    // An arrow key moves the PWM bar by one step, which changes its value as dragging would.
    QTest::keyClick(iface->pwmBar, Qt::Key_Right);
    // Typing 65 and pressing Return sends a decimal byte; the text field and the speed box then
    // get one key each.
    QTest::keyClicks(term->decimalOut, QStringLiteral("65"));
    QTest::keyClick(term->decimalOut, Qt::Key_Return);
    QTest::keyClicks(term->textOut, QStringLiteral("A"));
    QTest::keyClicks(term->speedBox->lineEdit(), QStringLiteral("0"));
    // Triggering each of the nine port items would otherwise close and reopen a port.
    for (auto* item : form.portItems)
        item->trigger();
}

// A chip on the recording double that echoes `replies[n]` during the n-th byte clocked
// (counted from 0) and leaves MISO high otherwise.
std::function<int()> chipAnswering(std::map<int, int> replies)
{
    // sample counts CTS reads from 0; sample / 8 picks the byte and 7 - sample % 8 the bit, most
    // significant first. With {{2, 0x53}}, samples 16 to 23 clock byte 2: sample 17 reads bit 6 of
    // 0x53, which is 1, so 0 is returned. Bytes not in the map read as 0xFF, every bit 1, so CTS
    // reads 0.
    return [replies = std::move(replies), sample = 0]() mutable {
        const auto it = replies.find(sample / 8);
        const int value = it == replies.end() ? 0xFF : it->second;
        const int bit = 7 - sample % 8;
        ++sample;
        return ((value >> bit) & 1) ? 0 : 1; // a high MISO bit is CTS off
    };
}

} // namespace

// Each slot builds its own Fixture or port stack, so no state carries from one test to the next
// except InjectedWriteFaults, which the full-disk test resets with a scope guard.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A first start with no settings file must pick COM2, set the line up and write that choice
    // when the window closes.
    void startsOnPort2WithoutSettingsAndSavesItAtExit()
    {
        Fixture f;
        auto& form = f.form();
        QCOMPARE(form.windowTitle(), QStringLiteral("Korvalin - ATtiny85 "));
        QCOMPARE(form.centralWidget()->size(), QSize(490, 361));
        // COM2 is opened as /dev/ttyUSB0, the name the recording port logs for its first open.
        QCOMPARE(f.port.calls("open").at(0).text, std::string("/dev/ttyUSB0"));
        QCOMPARE(f.checkedItems(), std::vector<int> {2});
        // The port selection's own steps: 9600 baud, the 300 ms constant, RTS off.
        const auto& log = f.port.log;
        // log[1] is the configure call that follows the open, here with 9600 baud.
        QCOMPARE(log[1].op, std::string("configure"));
        QCOMPARE(log[1].arg, 9600);
        // RTS off is the last step of the selection, after every other setting has been applied.
        QCOMPARE(log.back().op, std::string("rts"));
        QCOMPARE(log.back().arg, 0);
        QCOMPARE(f.port.timeoutConstant, 300);
        // Only the start tab is shown, both timers stopped, the speed box at 9600 and the
        // port not reopened by selecting it.
        QVERIFY(form.startPanel->isVisibleTo(&form));
        QVERIFY(!form.terminalPanel->isVisibleTo(&form));
        QVERIFY(!form.receivePoll->isActive() && !form.firmwarePoll->isActive());
        QCOMPARE(form.terminalPanel->speedBox->currentText(), QStringLiteral("9600"));
        // The speed box being set to 9600 during construction must not cause a second open.
        QCOMPARE(f.count("open"), 1);

        // Closing writes the port name with a CRLF ending to the settings file.
        form.close();
        QCOMPARE(f.saved(), std::string("COM2\r\n"));
    }

    // Each row gives the settings file content, the device expected to open ("" for none), the
    // item expected checked and the file expected after exit.
    void settingsDecideThePort_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("checked");
        QTest::addColumn<QByteArray>("savedAtExit");
        QTest::newRow("COM3") << QByteArray("COM3\r\n") << "/dev/ttyUSB1" << 3 << QByteArray("COM3\r\n");
        // A settings value of COM12 is expected to open /dev/ttyS0 as COM1 and to be saved back as
        // COM1.
        QTest::newRow("COM12 opens COM1") << QByteArray("COM12\r\n") << "/dev/ttyS0" << 1 << QByteArray("COM1\r\n");
        QTest::newRow("COM9 is the virtual kit") << QByteArray("COM9\r\n") << "virtual" << 9 << QByteArray("COM9\r\n");
        QTest::newRow("COM0 opens nothing") << QByteArray("COM0\r\n") << "" << 0 << QByteArray("COM0\r\n");
        // An empty settings file opens nothing and is saved as COM0.
        QTest::newRow("empty file") << QByteArray("") << "" << 0 << QByteArray("COM0\r\n");
    }
    void settingsDecideThePort()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, device);
        QFETCH(int, checked);
        QFETCH(QByteArray, savedAtExit);
        Fixture f(settings.constData());
        f.form();
        // An empty device means no open call and no check mark; otherwise the first open names the
        // device and only that item is checked.
        if (device.isEmpty()) {
            QCOMPARE(f.count("open"), 0);
            QVERIFY(f.checkedItems().empty());
        } else {
            QCOMPARE(QString::fromStdString(f.port.calls("open").at(0).text), device);
            QCOMPARE(f.checkedItems(), std::vector<int> {checked});
        }
        f.form().close();
        QCOMPARE(QByteArray::fromStdString(f.saved()), savedAtExit);
    }

    // "Prüfen" is one choice per kind of port, on both tabs at once: on for the virtual kit
    // and off for a real port until the learner changes it, then as remembered.
    void verifyChoiceFollowsThePortKindAndIsRemembered()
    {
        Fixture f("COM2\r\n");
        auto* upload = f.form().uploadPanel->verifyBox;
        auto* fuses = f.form().fusesPanel->verifyBox;
        // Started on COM2, a real port, both verify boxes start unchecked.
        QVERIFY(!upload->isChecked() && !fuses->isChecked());
        // Switching to the virtual kit checks both boxes, and unchecking one unchecks the other,
        // so the two tabs share one choice.
        f.form().portItems[8]->trigger(); // COM9: the virtual kit
        QVERIFY(upload->isChecked() && fuses->isChecked());
        upload->setChecked(false);
        QVERIFY(!fuses->isChecked());
        // On COM3, a real port again, checking the fuses box checks the upload box as well.
        f.form().portItems[2]->trigger(); // COM3
        fuses->setChecked(true);
        QVERIFY(upload->isChecked());

        // Destroying and rebuilding the window shows the choices were stored: the real-port choice
        // as on, the virtual-kit choice as off.
        f.window.reset();
        f.form(); // COM2 again, in a new window
        QVERIFY(f.form().uploadPanel->verifyBox->isChecked());
        f.form().portItems[8]->trigger();
        QVERIFY(!f.form().fusesPanel->verifyBox->isChecked());
        // Both choices live in the preferences file in the same folder, one "key=value" line each
        // with a plain "\n".
        std::ifstream in(f.path().parent_path() / PreferencesFileName, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        QCOMPARE(text.str(), std::string("verify.port=1\nverify.virtualKit=0\n"));
    }

    // A port named in the settings that cannot be opened stays the chosen port: no check mark,
    // portNumber 4, a "not present" tooltip, and COM4 written back at exit.
    void portFromSettingsThatFailsIsKept()
    {
        Fixture f("COM4\r\n");
        f.port.missing.insert("/dev/ttyUSB2");
        f.form();
        QVERIFY(f.checkedItems().empty());
        QCOMPARE(f.form().portNumber, 4);
        QVERIFY(f.form().portItems[3]->toolTip().contains("not present"));
        f.form().close();
        QCOMPARE(f.saved(), std::string("COM4\r\n"));
    }

    // A port chosen from the menu that cannot be opened is dropped: portNumber falls to 0 and COM0
    // is written at exit.
    void menuChoiceThatFailsIsForgotten()
    {
        Fixture f;
        f.port.missing.insert("/dev/ttyUSB4");
        f.form().portItems[5]->trigger(); // COM6:
        QVERIFY(f.checkedItems().empty());
        QCOMPARE(f.form().portNumber, 0);
        // Only the failing item's tooltip names its device and the failure; its neighbour is
        // unchanged.
        QVERIFY(f.form().portItems[5]->toolTip().startsWith("/dev/ttyUSB4"));
        QVERIFY(f.form().portItems[5]->toolTip().contains("nicht geöffnet"));
        QVERIFY(!f.form().portItems[6]->toolTip().contains("nicht geöffnet"));
        f.form().quitItem->trigger();
        QCOMPARE(f.saved(), std::string("COM0\r\n"));
    }

    // With no port chosen every way to the kit says so, and nothing moves a line.
    void noPortIsSaidAsSuch_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Load Hex") << "upload";
        QTest::newRow("Fuses") << "fuses";
        QTest::newRow("Interface") << "interface";
        QTest::newRow("Scope") << "scope";
    }
    void noPortIsSaidAsSuch()
    {
        QFETCH(QString, way);
        Fixture f("COM0\r\n");
        auto& form = f.form();
        form.show();
        QCOMPARE(form.portNumber, 0);
        // Clearing the log after construction lets the last check prove that none of the four ways
        // made any call on the port.
        f.port.clearLog();
        HexFileOnDisk hex(crlf({hexRecord(0, 0, std::vector<int>(16, 0x11)), EndRecord}));
        // The chooseFile hook returns the hex file at once instead of opening a dialog.
        form.uploadPanel->upload().hooks.chooseFile
            = [&](const QString&) { return std::optional<QString>(hex.path()); };
        const QString reason
            = QStringLiteral("Kein Port gewählt – im Menü COM einen Port wählen (COM9: virtuelles Kit)");
        if (way == QLatin1String("upload")) {
            form.uploadPanel->loadHexButton->click();
            QCOMPARE(form.uploadPanel->statusBox->text(), QStringLiteral("  Fehler"));
            QCOMPARE(form.uploadPanel->detailLabel->text(), reason);
        } else if (way == QLatin1String("fuses")) {
            form.fusesPanel->fuses8MhzButton->click();
            QCOMPARE(form.fusesPanel->statusBox->text(), QStringLiteral("  Fehler"));
            QCOMPARE(form.fusesPanel->chipReport->toPlainText(), reason);
        } else if (way == QLatin1String("interface")) {
            form.showTab(MainWindow::Tab::Interface);
            // poll() is called directly instead of waiting for the firmware timer.
            form.interfacePanel->poll();
            QVERIFY(form.interfacePanel->silentLabel->isVisible());
            QCOMPARE(form.interfacePanel->silentLabel->text(), reason);
            // The label is at least as wide as its text needs, so the whole reason can be read.
            QVERIFY(form.interfacePanel->silentLabel->sizeHint().width() <= form.interfacePanel->silentLabel->width());
        } else {
            form.showTab(MainWindow::Tab::Scope);
            form.scopePanel->oneChannelButton->click();
            QVERIFY(form.scopePanel->silentLabel->isVisible());
            QCOMPARE(form.scopePanel->silentLabel->text(), reason);
            QVERIFY(form.scopePanel->silentLabel->sizeHint().width() <= form.scopePanel->silentLabel->width());
        }
        QVERIFY(f.port.log.empty());
    }

    // The file rewritten by a compiler in two steps goes into the chip once, when whole, from
    // whichever tab shows; a change during a running cycle waits for its end. The outcome shows
    // in the title; the box is remembered in Korvalin.ini.
    void changedFileIsUploadedOnceWholeAndNeverDuringACycle()
    {
        Fixture f;
        auto& form = f.form();
        const std::vector<std::string> records {hexRecord(0, 0, std::vector<int>(16, 0x11)), EndRecord};
        HexFileOnDisk hex(crlf(records));
        auto& hooks = form.uploadPanel->upload().hooks;
        // Loading the file once first gives the auto-upload a file to watch; the terminal tab is
        // then shown to prove that the upload runs from any tab.
        hooks.chooseFile = [&](const QString&) { return std::optional<QString>(hex.path()); };
        form.uploadPanel->loadHexButton->click();
        form.uploadPanel->autoUploadBox->setChecked(true);
        form.showTab(MainWindow::Tab::Terminal);
        int runs = 0;
        // The new hook counts reads and calls the previous hook, which is captured by value, so
        // uploads still happen.
        hooks.fileRead = [&, read = hooks.fileRead](const QString& file) {
            ++runs;
            read(file);
        };
        // Advances the test clock in PollMs steps and ticks after each step; the loop runs ceil(ms
        // / PollMs) times.
        const auto wait = [&](double ms) {
            for (double t = 0; t < ms; t += AutoUpload::PollMs) {
                f.clock.advance(AutoUpload::PollMs);
                form.uploadPanel->autoUploadTick();
            }
        };
        // An unchanged file is never uploaded.
        wait(1000);
        QCOMPARE(runs, 0);

        const QByteArray whole = crlf({hexRecord(0, 0, std::vector<int>(32, 0x22)), EndRecord});
        // The first 20 bytes alone, a file half written, are not uploaded even after a full
        // second.
        hex.write(whole.left(20));
        wait(1000);
        QCOMPARE(runs, 0);
        hex.write(whole);
        // Once the file is whole, one upload follows within SettleMs plus two polls, and a further
        // second brings no second one.
        wait(AutoUpload::SettleMs + 2 * AutoUpload::PollMs);
        QCOMPARE(runs, 1);
        QVERIFY2(form.windowTitle().startsWith(QDir::toNativeSeparators(hex.path()) + " – automatisch hochgeladen: "),
            qPrintable(form.windowTitle()));
        wait(1000);
        QCOMPARE(runs, 1);

        // Rewritten while the next cycle (F5 here) runs: taken after it, not within it.
        auto* reload = [&]() -> QAction* {
            for (auto* a : form.actions())
                if (a->shortcut() == QKeySequence(Qt::Key_F5))
                    return a;
            return nullptr;
        }();
        QVERIFY(reload);
        bool rewritten = false;
        // During the reload cycle, the first message pass rewrites the file and runs a second of
        // ticks; std::exchange limits this to one pass.
        hooks.processMessages = [&] {
            if (!std::exchange(rewritten, true)) {
                hex.write(crlf({hexRecord(0, 0, std::vector<int>(48, 0x33)), EndRecord}));
                wait(1000);
            }
        };
        reload->trigger();
        // Only the reload counted: the ticks inside the cycle uploaded nothing.
        QCOMPARE(runs, 2);
        QVERIFY(form.windowTitle().contains(" – neu geladen: "));
        // After the cycle ends, the change made during it is uploaded once.
        wait(AutoUpload::SettleMs + 2 * AutoUpload::PollMs);
        QCOMPARE(runs, 3);

        // The auto-upload box is stored in Korvalin.ini; unchecking it and rebuilding the window
        // shows it unchecked.
        const auto options = std::filesystem::path(f.dir.path().toStdString()) / "Korvalin.ini";
        std::stringstream stored;
        stored << std::ifstream(options).rdbuf();
        QVERIFY2(stored.str().find("upload.automatic=1\n") != std::string::npos, stored.str().c_str());
        form.uploadPanel->autoUploadBox->setChecked(false);
        f.window.reset();
        QVERIFY(!f.form().uploadPanel->autoUploadBox->isChecked());
    }

    // Choosing the port already open closes and reopens it once and keeps its check mark.
    void choosingTheOpenPortReopensIt()
    {
        Fixture f;
        f.form();
        f.port.clearLog();
        f.form().portItems[1]->trigger();
        QCOMPARE(f.count("close"), 1);
        QCOMPARE(f.count("open"), 1);
        QCOMPARE(f.checkedItems(), std::vector<int> {2});
        QCOMPARE(f.form().portItems[1]->text(), QStringLiteral("COM2:"));
        QCOMPARE(f.form().portItems[8]->toolTip(), QStringLiteral("virtuelles Kit"));
        QCOMPARE(f.form().portItems[8]->text(), QStringLiteral("COM9: (virtuelles Kit)"));
    }

    // A full disk at exit: one message, which says what is lost, and the window closes.
    void settingsThatCannotBeWrittenAreReportedOnceAndTheProgramEnds_data()
    {
        // The two rows close the window through the close box and through the quit item, which
        // writes the settings twice.
        QTest::addColumn<bool>("viaMenu"); // "Beenden" writes twice
        QTest::newRow("close box") << false;
        QTest::newRow("Beenden") << true;
    }
    void settingsThatCannotBeWrittenAreReportedOnceAndTheProgramEnds()
    {
        QFETCH(bool, viaMenu);
        Fixture f("COM2\r\n");
        // freeBytes = 0 makes every write fail as on a full disk; the guard restores the faults
        // even when a QCOMPARE returns early.
        InjectedWriteFaults().freeBytes = 0;
        const auto fullDisk = qScopeGuard([] { InjectedWriteFaults() = {}; });
        QStringList reported;
        // Messages are collected in a list instead of being shown, so the count can be checked.
        f.form().reportError = [&](const QString& text) { reported << text; };
        f.form().show();
        if (viaMenu)
            f.form().quitItem->trigger();
        else
            QVERIFY(f.form().close());
        QVERIFY(!f.form().isVisible());
        // One message only, though the quit item writes twice; the file keeps its earlier content
        // and the window still closes.
        QCOMPARE(reported.size(), 1);
        QVERIFY(reported[0].contains(QStringLiteral("Einstellungen")));
        QCOMPARE(f.saved(), std::string("COM2\r\n"));
    }

    // Storage errors reported during a programming cycle are held and joined into one message
    // after it; outside a cycle they are reported at once.
    void storageErrorsWaitForTheCycleToEnd()
    {
        Fixture f;
        auto& form = f.form();
        QStringList reported;
        form.reportError = [&](const QString& text) { reported << text; };
        bool shownDuringCycle = true;
        // The chip saves its files while the cycle runs; the reports come from there, and a
        // full disk fails each file it saves: one message for all of them.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                form.reportStorageError(QStringLiteral("VirtualKit.flash: voll"));
                form.reportStorageError(QStringLiteral("VirtualKit.lock: voll"));
                shownDuringCycle = !reported.isEmpty();
            },
            Qt::QueuedConnection);
        form.showTab(MainWindow::Tab::Ports); // the receive poll runs, and must run again afterwards
        form.fusesPanel->fuses8MhzButton->click();
        QVERIFY(!shownDuringCycle);
        const QString lead
            = QStringLiteral("Der Chip arbeitet mit dem neuen Inhalt, aber er konnte nicht gespeichert werden:\n");
        // One message: the lead line, then both reports joined by "\n".
        QCOMPARE(reported, QStringList {lead + QStringLiteral("VirtualKit.flash: voll\nVirtualKit.lock: voll")});
        // The receive poll started by the Ports tab runs again after the cycle.
        QVERIFY(form.receivePoll->isActive());

        form.showTab(MainWindow::Tab::Start);
        // On the Start tab, outside any cycle, the report appears at once and does not start the
        // receive poll.
        form.reportStorageError(QStringLiteral("VirtualKit.fuses: voll"));
        // Outside a cycle: at once, and nothing else happens.
        QCOMPARE(reported, (QStringList {reported[0], lead + QStringLiteral("VirtualKit.fuses: voll")}));
        QVERIFY(!form.receivePoll->isActive());
    }

    // The USB adapter is unplugged while the window runs (a pty whose master closes).
    void vanishedPortLosesItsCheckMark()
    {
        // A real pty stands for the adapter: COM2 maps to its slave path and real system lines and
        // clock are used.
        Pty pty;
        QVERIFY(pty.ok());
        QTemporaryDir dir;
        PortTable table;
        table.set(2, pty.slavePath());
        SystemClock clock;
        SystemLineFactory lines;
        Rscom com {clock, lines, table};
        CycleGate gate;
        MainWindow form(com, gate, dir.path());
        QVERIFY(form.portItems[1]->isChecked());
        // Closing the master makes the next read on the slave fail, as an unplugged adapter would.
        pty.hangUp();
        form.showTab(MainWindow::Tab::Terminal);
        // One receive poll is enough to find the loss and take away the check mark.
        form.pollReceived();
        QVERIFY(!form.portItems[1]->isChecked());
        QVERIFY2(form.portItems[1]->toolTip().endsWith(QStringLiteral("Gerät getrennt")),
            qPrintable(form.portItems[1]->toolTip()));
        QCOMPARE(form.portNumber, 2); // written at exit as before
        // The poll of "Interface" finds every read failing at once: with a 10 s time-out a
        // single read that waited would overrun a bound that leaves a loaded machine room.
        com.portSetTimeouts(10'000);
        QElapsedTimer t;
        t.start();
        form.pollFirmware();
        QVERIFY2(t.elapsed() < 5'000, qPrintable(QString::number(t.elapsed())));
    }

    // The adapter is pulled in the middle of a programming cycle: the port is marked as gone
    // at once, and the cycle ends with "  Fehler" instead of waiting out its steps.
    void hangUpEndsTheProgrammingCycle_data()
    {
        QTest::addColumn<bool>("upload");
        // atSample counts CTS samples from 1; 0 never matches it, so that row hangs up from the
        // message hook instead.
        QTest::addColumn<int>("atSample"); // the CTS sample during which the device goes; 0: after the 2nd page
        QTest::newRow("upload, during enable") << true << 12;
        QTest::newRow("upload, during the erase") << true << 40;
        QTest::newRow("upload, between pages") << true << 0;
        QTest::newRow("fuses, during enable") << false << 12;
        QTest::newRow("fuses, during the fuse writes") << false << 60;
    }
    void hangUpEndsTheProgrammingCycle()
    {
        QFETCH(bool, upload);
        QFETCH(int, atSample);
        Fixture f("COM2\r\n");
        auto& form = f.form();
        QVERIFY(form.portItems[1]->isChecked());
        // Addresses 0 to 0x3E0 in steps of 32 give 32 records of 32 bytes each.
        std::vector<int> page(32, 0x11);
        std::vector<std::string> records;
        for (int a = 0; a < 0x400; a += 32)
            records.push_back(hexRecord(a, 0, page));
        records.push_back(EndRecord);
        HexFileOnDisk hex(crlf(records));
        auto& hooks = form.uploadPanel->upload().hooks;
        hooks.chooseFile = [&](const QString&) { return std::optional<QString>(hex.path()); };
        double goneAt = -1;
        // When atSample is 0, the hook marks the port hung up on its third call and records the
        // clock time.
        hooks.processMessages = [&, process = hooks.processMessages, pages = 0]() mutable {
            if (atSample == 0 && f.port.hungUp == false && ++pages == 3) {
                f.port.hungUp = true;
                goneAt = f.clock.now();
            }
            process();
        };
        // Each CTS sample is counted; on sample atSample the port hangs up, and the chip answers
        // are still returned.
        f.port.ctsSource = [&, answer = chipAnswering({{2, 0x53}, {6, 0xA8}}), n = 0]() mutable {
            if (++n == atSample) {
                f.port.hungUp = true;
                goneAt = f.clock.now();
            }
            return answer();
        };
        (upload ? form.uploadPanel->loadHexButton : form.fusesPanel->fuses8MhzButton)->click();
        // The hang-up must have happened, the cycle must end with "  Fehler", and COM2 must lose
        // its check mark.
        QVERIFY(goneAt >= 0);
        QCOMPARE(
            (upload ? form.uploadPanel->statusBox : form.fusesPanel->statusBox)->text(), QStringLiteral("  Fehler"));
        QVERIFY(!form.portItems[1]->isChecked());
        QVERIFY2(form.portItems[1]->toolTip().endsWith(QStringLiteral("Gerät getrennt")),
            qPrintable(form.portItems[1]->toolTip()));
        // The steps after the hang-up return at once; only the wait already begun remains.
        QVERIFY2(f.clock.now() - goneAt < 100, qPrintable(QString::number(f.clock.now() - goneAt)));
    }

    // A ports file whose first line is "COM3=" and second line is unreadable shows each problem in
    // the tooltips.
    void portsFileProblemsShowInTheirItems()
    {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "Velotrix.ports";
        std::ofstream(file) << "COM3=\nnonsense\n";
        PortTable table;
        table.loadOverrides(file);
        TestClock clock;
        RecordingPort port {clock};
        Rscom com {clock, port, table};
        CycleGate gate;
        MainWindow form(com, gate, dir.path());
        // A line naming a port shows only on that port's item; the unreadable line shows on all
        // nine.
        QVERIFY(form.portItems[2]->toolTip().contains(QStringLiteral("Zeile 1 nicht verstanden: COM3=")));
        QVERIFY(!form.portItems[1]->toolTip().contains(QStringLiteral("Zeile 1")));
        for (auto* item : form.portItems)
            QVERIFY(item->toolTip().contains(QStringLiteral("Zeile 2 nicht verstanden: nonsense")));
    }

    // Tab indices follow the panels array below: 0 Start, 1 Upload, 2 Fuses, 3 Ports, 4 Terminal,
    // 5 Interface, 6 Scope. Each row enters the tabs in the order given and expects the poll
    // states after the last.
    void tabsSetPanelsAndTimers_data()
    {
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<bool>("receive");
        QTest::addColumn<bool>("firmware");
        QTest::newRow("Ports") << QList<int> {3} << true << false;
        QTest::newRow("Terminal") << QList<int> {4} << true << false;
        QTest::newRow("Ports to Terminal keeps the receive poll") << QList<int> {3, 4} << true << false;
        QTest::newRow("Terminal to Start stops it") << QList<int> {4, 0} << false << false;
        QTest::newRow("Interface polls") << QList<int> {4, 5} << false << true;
        QTest::newRow("Interface to Upload") << QList<int> {5, 1} << false << false;
        QTest::newRow("Interface to Fuses") << QList<int> {5, 2} << false << false;
        QTest::newRow("Scope stops both") << QList<int> {5, 6} << false << false;
        QTest::newRow("Interface to Ports") << QList<int> {5, 3} << true << false;
    }
    void tabsSetPanelsAndTimers()
    {
        QFETCH(QList<int>, tabs);
        QFETCH(bool, receive);
        QFETCH(bool, firmware);
        Fixture f;
        auto& form = f.form();
        for (int tab : tabs)
            form.tabs->setCurrentIndex(tab);
        QCOMPARE(form.receivePoll->isActive(), receive);
        QCOMPARE(form.firmwarePoll->isActive(), firmware);
        const std::array<QWidget*, 7> panels {form.startPanel, form.uploadPanel, form.fusesPanel, form.portsPanel,
            form.terminalPanel, form.interfacePanel, form.scopePanel};
        // Only the panel of the last tab entered is visible.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(panels[static_cast<std::size_t>(i)]->isVisibleTo(&form), i == tabs.last());
    }

    // Two rounds show the clearing and the single purge happen on every entry to the tab, not only
    // the first.
    void terminalTabClearsAndPurgesEachTime()
    {
        Fixture f;
        auto& form = f.form();
        for (int round = 1; round <= 2; ++round) {
            form.terminalPanel->decimalIn->setPlainText("1 2 3");
            form.terminalPanel->textOut->setPlainText("abc");
            form.showTab(MainWindow::Tab::Start);
            f.port.clearLog();
            form.showTab(MainWindow::Tab::Terminal);
            QVERIFY(form.terminalPanel->decimalIn->toPlainText().isEmpty());
            QVERIFY(form.terminalPanel->textOut->toPlainText().isEmpty());
            QCOMPARE(f.count("purge"), 1);
        }
    }

    // Entering Interface unchecks all six register boxes, and its first call on the port is a
    // purge.
    void interfaceTabUnchecksTheRegisterBoxes()
    {
        Fixture f;
        auto& form = f.form();
        form.interfacePanel->ddrb0Box->setChecked(true);
        form.interfacePanel->portb3Box->setChecked(true);
        f.port.clearLog();
        form.showTab(MainWindow::Tab::Interface);
        for (auto* box : {form.interfacePanel->ddrb0Box, form.interfacePanel->ddrb3Box, form.interfacePanel->ddrb4Box,
                 form.interfacePanel->portb0Box, form.interfacePanel->portb3Box, form.interfacePanel->portb4Box})
            QVERIFY(!box->isChecked());
        QCOMPARE(f.port.log.front().op, std::string("purge"));
    }

    // Entering Ports must not purge or move RTS, DTR or TXD.
    void portsTabLeavesTheLinesAlone()
    {
        Fixture f;
        f.form();
        f.port.clearLog();
        f.form().showTab(MainWindow::Tab::Ports);
        for (const auto& call : f.port.log)
            QVERIFY2(call.op != "rts" && call.op != "dtr" && call.op != "txd" && call.op != "purge", call.op.c_str());
    }

    void scopeTabClearsThePlot()
    {
        Fixture f;
        auto& form = f.form();
        auto& canvas = form.scopePanel->plotBox->canvas();
        // The red fill stands for an old plot, so any pixel that is not redrawn would show.
        canvas.fill(Qt::red); // an old plot
        form.showTab(MainWindow::Tab::Scope);
        // The canvas is 363 by 258, with black at the sampled edge pixels and white just inside
        // them.
        QCOMPARE(canvas.size(), QSize(363, 258));
        QCOMPARE(QColor(canvas.pixel(0, 0)), QColor(Qt::black));
        QCOMPARE(QColor(canvas.pixel(362, 257)), QColor(Qt::black));
        QCOMPARE(QColor(canvas.pixel(181, 0)), QColor(Qt::black));
        QCOMPARE(QColor(canvas.pixel(1, 1)), QColor(Qt::white));
        QCOMPARE(QColor(canvas.pixel(361, 256)), QColor(Qt::white));
    }

    // TXD is SCK during a programming cycle, and the cycles let the window handle its
    // messages at their pause points. Whatever is pressed or typed there, and whatever the
    // outcome, the wire carries the cycle alone, and everything is as before afterwards.
    void programmingCycleShutsOutEverythingThatWrites_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("chipAnswers");
        QTest::newRow("upload, ok") << true << true;
        QTest::newRow("upload, Fehler") << true << false;
        QTest::newRow("fuses, ok") << false << true;
        QTest::newRow("fuses, Fehler") << false << false;
    }
    void programmingCycleShutsOutEverythingThatWrites()
    {
        QFETCH(bool, upload);
        QFETCH(bool, chipAnswers);
        // Two records at 0x0000 and 0x0100 give the upload two separate blocks.
        HexFileOnDisk hex(crlf({hexRecord(0x0000, 0, std::vector<int>(16, 0x11)),
            hexRecord(0x0100, 0, std::vector<int>(16, 0x22)), EndRecord}));

        // One run: the calls that reached the line from the press of the button on.
        auto run = [&](bool press, int& pausePoints, bool& timersRan) {
            Fixture f;
            auto& form = f.form();
            form.show();
            // Entering "Interface" with a box checked would write the registers.
            form.showTab(MainWindow::Tab::Interface);
            form.interfacePanel->ddrb0Box->setChecked(true);
            form.showTab(MainWindow::Tab::Ports); // the receive poll runs: it must run again afterwards
            if (chipAnswers)
                f.port.ctsSource = chipAnswering({{2, 0x53}, {6, 0xA8}});
            // Counts pause points, notes whether either timer was running, and presses everything
            // except at modal points.
            auto pausePoint = [&](bool modal = false) {
                ++pausePoints;
                timersRan |= form.receivePoll->isActive() || form.firmwarePoll->isActive();
                if (press && !modal)
                    pressEverything(form);
            };
            auto& hooks = form.uploadPanel->upload().hooks;
            hooks.chooseFile = [&](const QString&) {
                // The file dialog runs the window's messages too, before the cycle starts,
                // but it is modal: the timers stay off, and no input reaches the window.
                pausePoint(true);
                return std::optional<QString>(hex.path());
            };
            // The previous hook is captured by value so the wrapper can still run the real message
            // handling after the presses.
            const auto process = hooks.processMessages;
            hooks.processMessages = [&, process] {
                pausePoint();
                process();
            };
            // The fuse cycle handles messages only once; a queued call makes that pass a pause
            // point.
            if (!upload) // the fuse buttons handle pending messages once, inside the cycle
                QMetaObject::invokeMethod(
                    &form, [&] { pausePoint(); }, Qt::QueuedConnection);
            // The log is cleared just before the press, so setup calls do not take part in the
            // comparison.
            f.port.clearLog();
            (upload ? form.uploadPanel->loadHexButton : form.fusesPanel->fuses8MhzButton)->click();

            const QString status = (upload ? form.uploadPanel->statusBox : form.fusesPanel->statusBox)->text();
            // The lambdas let QCOMPARE and QVERIFY, which return on failure, be used inside run,
            // which returns a QStringList.
            [&] { QCOMPARE(status, QString::fromLatin1(chipAnswers ? "   ok" : "  Fehler")); }();
            // Everything as it was before the cycle.
            [&] {
                // After "Load Hex" the receive poll stays off; after the fuse button it runs
                // again.
                QCOMPARE(form.receivePoll->isActive(), !upload); // "Load Hex" stops it until a tab is entered
                QVERIFY(!form.firmwarePoll->isActive());
                QCOMPARE(form.currentTab(), MainWindow::Tab::Ports);
                for (QWidget* w : std::initializer_list<QWidget*> {form.tabs, form.interfacePanel, form.scopePanel,
                         form.terminalPanel->decimalOut, form.terminalPanel->textOut, form.terminalPanel->dtrBox,
                         form.portsPanel->pb2Box})
                    QVERIFY2(w->isEnabled(), w->metaObject()->className());
                QVERIFY(std::all_of(
                    form.portItems.begin(), form.portItems.end(), [](QAction* a) { return a->isEnabled(); }));
            }();
            QStringList calls;
            for (const auto& c : f.port.log)
                calls << QStringLiteral("%1 %2 %3 @%4")
                             .arg(QString::fromStdString(c.op))
                             .arg(c.arg)
                             .arg(c.result)
                             .arg(c.t);
            // Entering a tab starts the receive poll again after either kind of cycle.
            form.showTab(MainWindow::Tab::Terminal);
            [&] { QVERIFY(form.receivePoll->isActive()); }(); // entering a tab gives the line back
            return calls;
        };
        int quietPauses = 0, pressedPauses = 0;
        bool timersRan = false;
        // Both runs share timersRan, so a timer running at any pause point in either run fails the
        // test.
        const QStringList quiet = run(false, quietPauses, timersRan);
        const QStringList pressed = run(true, pressedPauses, timersRan);
        // Pause counts: 5 for an upload with an answering chip, 3 without one, 1 for the fuse
        // button; both runs must reach the same number.
        QCOMPARE(pressedPauses, upload ? (chipAnswers ? 5 : 3) : 1);
        QCOMPARE(pressedPauses, quietPauses);
        QVERIFY(!timersRan);
        // The quiet run writes no byte; the pressed run must produce the same calls with the same
        // times, so no press reached the wire.
        QVERIFY(!quiet.filter(QRegularExpression("^write ")).size());
        QCOMPARE(pressed, quiet);
    }

    // The nine object names are compared exactly as listed, the first one included.
    void portItemsKeepTheirObjectNames()
    {
        Fixture f;
        QStringList names;
        for (auto* item : f.form().portItems)
            names << item->objectName();
        QCOMPARE(names, QStringList({"Com11", "COM21", "COM31", "COM41", "COM51", "COM61", "COM71", "COM81", "COM91"}));
    }

    void aboutBoxIsAPlainCredit()
    {
        Fixture f;
        QMessageBox::Icon icon = QMessageBox::Critical;
        QString text;
        QMessageBox::StandardButtons buttons;
        // The zero timeout fires inside the about box's modal event loop, where the box is the
        // active modal widget; the box is read there and then accepted so trigger() returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            icon = box->icon();
            text = box->text();
            buttons = box->standardButtons();
            box->accept();
        });
        f.form().aboutItem->trigger();
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The text is one line without an icon and with an OK button only, and it contains each
        // listed word.
        QVERIFY(!text.contains(QLatin1Char('\n')));
        for (const char* part : {"Korvalin", "2026", "herausgegeben", "geschrieben"})
            QVERIFY2(text.contains(QLatin1String(part)), part);
    }

    void timer1TickShowsCtsOnBothTabs_data()
    {
        QTest::addColumn<int>("cts");
        QTest::newRow("CTS on: PB1 low") << 1;
        QTest::newRow("CTS off: PB1 high") << 0;
    }
    // CTS 1 checks the terminal's CTS box and clears PB1 on the Ports tab; CTS 0 does the reverse.
    // One poll reads CTS twice.
    void timer1TickShowsCtsOnBothTabs()
    {
        QFETCH(int, cts);
        Fixture f;
        auto& form = f.form();
        f.port.ctsSource = [cts] { return cts; };
        form.showTab(MainWindow::Tab::Ports);
        form.pollReceived();
        QCOMPARE(form.terminalPanel->ctsBox->isChecked(), cts == 1);
        QCOMPARE(form.portsPanel->pb1Box->isChecked(), cts == 0);
        QCOMPARE(f.count("cts"), 2);
    }
};

// The moc include is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
