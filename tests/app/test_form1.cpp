/*
 * Qt Test cases for the main window TForm1, each run on a RecordingPort double inside a fresh
 * Fixture. They check which device the settings file makes the window open and what it saves at
 * exit, and how a port menu choice behaves when the open fails. They also check which panel and
 * timers each tab leaves active, what entering a tab does to memos, boxes, plot and port, and how
 * one Timer1 tick shows CTS. The window is built only on the first form() call, so a test can
 * write settings or mark devices missing before the window starts.
 */
#include "app/form1.h"
#include "firmware/interfacepanel.h"
#include "firmware/paintbox.h"
#include "firmware/scopepanel.h"
#include "isp/fusespanel.h"
#include "isp/portspanel.h"
#include "serial/rscom.h"
#include "terminal/keymemo.h"
#include "terminal/terminalpanel.h"
#include "tests/support/recordingline.h"
#include "upload/uploadpanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// A window on the recording double, in a folder of its own for the settings file.
struct Fixture {
    // Given text is written as the settings file before any window exists; an empty but non-null
    // string still creates an empty file, while nullptr leaves the folder without one.
    explicit Fixture(const char* settings = nullptr)
    {
        if (settings)
            std::ofstream(path(), std::ios::binary) << settings;
    }
    std::filesystem::path path() const { return std::filesystem::path(dir.path().toStdString()) / "Velotrix.ini"; }
    // Read back in binary, so the "\r\n" endings compare byte for byte.
    std::string saved() const
    {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Built lazily in the temporary folder; later calls return the same window, so settings
    // written and devices marked missing before the first call are what start-up sees.
    TForm1& form()
    {
        if (!window)
            window = std::make_unique<TForm1>(com, dir.path());
        return *window;
    }
    // The 1-based numbers of the checked items among COM1 to COM9; for example {2} when only
    // ComItems[1] is checked.
    std::vector<int> checkedItems()
    {
        std::vector<int> out;
        for (int n = 1; n <= 9; ++n)
            if (form().ComItems[static_cast<std::size_t>(n - 1)]->isChecked())
                out.push_back(n);
        return out;
    }
    int count(const std::string& op) const { return static_cast<int>(port.calls(op).size()); }

    // Order matters: port is built from clock and com from both, so they must be declared first;
    // window is declared last and is therefore destroyed before com and port.
    QTemporaryDir dir;
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    std::unique_ptr<TForm1> window;
};

} // namespace

class TestForm1 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no settings file, the window opens /dev/ttyUSB0 as COM2, checks item 2, and writes
    // "COM2\r\n" when closed.
    void startsOnPort2WithoutSettingsAndSavesItAtExit()
    {
        Fixture f;
        auto& form = f.form();
        QCOMPARE(form.windowTitle(), QStringLiteral("Korvalin - ATtiny85 "));
        QCOMPARE(form.centralWidget()->size(), QSize(490, 361));
        QCOMPARE(f.port.calls("open").at(0).text, std::string("/dev/ttyUSB0"));
        QCOMPARE(f.checkedItems(), std::vector<int> {2});
        // The port selection's own steps: 9600 baud, the 300 ms constant, RTS off.
        const auto& log = f.port.log;
        QCOMPARE(log[1].op, std::string("configure"));
        QCOMPARE(log[1].arg, 9600);
        QCOMPARE(log.back().op, std::string("rts"));
        QCOMPARE(log.back().arg, 0);
        QCOMPARE(f.port.timeoutConstant, 300);
        // Only the start tab is shown, both timers stopped, the speed box at 9600 and the
        // port not reopened by selecting it.
        QVERIFY(form.PanelStart->isVisibleTo(&form));
        QVERIFY(!form.PanelTerminal->isVisibleTo(&form));
        QVERIFY(!form.Timer1->isActive() && !form.Timer2->isActive());
        QCOMPARE(form.PanelTerminal->BaudSel->currentText(), QStringLiteral("9600"));
        // A single open shows that setting the speed box to 9600 during start-up did not reopen
        // the port.
        QCOMPARE(f.count("open"), 1);

        form.close();
        QCOMPARE(f.saved(), std::string("COM2\r\n"));
    }

    // Columns: the settings text, the device expected to open ("" for none), the item then
    // checked, and the file bytes after close. COM12 falls back to COM1 on /dev/ttyS0 and is saved
    // as COM1; COM0 and an empty file open nothing and both save COM0.
    void settingsDecideThePort_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("checked");
        QTest::addColumn<QByteArray>("savedAtExit");
        QTest::newRow("COM3") << QByteArray("COM3\r\n") << "/dev/ttyUSB1" << 3 << QByteArray("COM3\r\n");
        QTest::newRow("COM12 opens COM1") << QByteArray("COM12\r\n") << "/dev/ttyS0" << 1 << QByteArray("COM1\r\n");
        QTest::newRow("COM9 is the virtual kit") << QByteArray("COM9\r\n") << "virtual" << 9 << QByteArray("COM9\r\n");
        QTest::newRow("COM0 opens nothing") << QByteArray("COM0\r\n") << "" << 0 << QByteArray("COM0\r\n");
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
        // An empty device column means no open call at all and no checked item.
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

    // A settings port whose device is missing stays chosen as 4 but unchecked, its tooltip says
    // "not present", and it is saved unchanged at exit.
    void portFromSettingsThatFailsIsKept()
    {
        Fixture f("COM4\r\n");
        f.port.missing.insert("/dev/ttyUSB2");
        f.form();
        QVERIFY(f.checkedItems().empty());
        QCOMPARE(f.form().ComPortNumber, 4);
        QVERIFY(f.form().ComItems[3]->toolTip().contains("not present"));
        f.form().close();
        QCOMPARE(f.saved(), std::string("COM4\r\n"));
    }

    // Unlike a port from settings, a failed menu choice sets ComPortNumber to 0, so exit saves
    // COM0. Only the chosen item's tooltip names its device as "nicht geöffnet".
    void menuChoiceThatFailsIsForgotten()
    {
        Fixture f;
        f.port.missing.insert("/dev/ttyUSB4");
        f.form().ComItems[5]->trigger(); // COM6:
        QVERIFY(f.checkedItems().empty());
        QCOMPARE(f.form().ComPortNumber, 0);
        QVERIFY(f.form().ComItems[5]->toolTip().startsWith("/dev/ttyUSB4"));
        QVERIFY(f.form().ComItems[5]->toolTip().contains("nicht geöffnet"));
        QVERIFY(!f.form().ComItems[6]->toolTip().contains("nicht geöffnet"));
        f.form().beenden1->trigger();
        QCOMPARE(f.saved(), std::string("COM0\r\n"));
    }

    // The log is cleared after start-up, so exactly one close and one open come from choosing COM2
    // again; the port stays checked.
    void choosingTheOpenPortReopensIt()
    {
        Fixture f;
        f.form();
        f.port.clearLog();
        f.form().ComItems[1]->trigger();
        QCOMPARE(f.count("close"), 1);
        QCOMPARE(f.count("open"), 1);
        QCOMPARE(f.checkedItems(), std::vector<int> {2});
        QCOMPARE(f.form().ComItems[1]->text(), QStringLiteral("COM2:"));
        QCOMPARE(f.form().ComItems[8]->toolTip(), QStringLiteral("virtueller Bausatz"));
    }

    // /dev/full opens but every write fails, so saving at close fails. close() then returns false,
    // the window stays visible, and reportError receives text.
    void settingsThatCannotBeWrittenKeepTheWindowOpen()
    {
        Fixture f;
        QVERIFY(QFile::link("/dev/full", QString::fromStdString(f.path().string())));
        QString reported;
        f.form().reportError = [&](const QString& text) { reported = text; };
        f.form().show();
        QVERIFY(!f.form().close());
        QVERIFY(f.form().isVisible());
        QVERIFY(!reported.isEmpty());
    }

    // Each row lists the tabs selected in order, then whether Timer1 and Timer2 run after the last
    // one. Indexes run 0 Start to 6 Scope, in the order of the panels array below.
    void tabsSetPanelsAndTimers_data()
    {
        QTest::addColumn<QList<int>>("tabs");
        QTest::addColumn<bool>("timer1");
        QTest::addColumn<bool>("timer2");
        QTest::newRow("Ports") << QList<int> {3} << true << false;
        QTest::newRow("Terminal") << QList<int> {4} << true << false;
        QTest::newRow("Ports to Terminal keeps Timer1") << QList<int> {3, 4} << true << false;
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
        QFETCH(bool, timer1);
        QFETCH(bool, timer2);
        Fixture f;
        auto& form = f.form();
        for (int tab : tabs)
            form.TabControl1->setCurrentIndex(tab);
        QCOMPARE(form.Timer1->isActive(), timer1);
        QCOMPARE(form.Timer2->isActive(), timer2);
        const std::array<QWidget*, 7> panels {form.PanelStart, form.PanelUpload, form.PanelProgram, form.PanelPorts,
            form.PanelTerminal, form.PanelInterface, form.PanelOszi};
        // Exactly the panel of the last selected tab is visible.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(panels[static_cast<std::size_t>(i)]->isVisibleTo(&form), i == tabs.last());
    }

    // Run twice, so clearing the memos and the single purge happen on every entry into the
    // terminal tab, not only the first. Going to tab 0 first makes index 4 a real change each
    // round.
    void terminalTabClearsAndPurgesEachTime()
    {
        Fixture f;
        auto& form = f.form();
        for (int round = 1; round <= 2; ++round) {
            form.PanelTerminal->MemoBinIn->setPlainText("1 2 3");
            form.PanelTerminal->MemoTextOut->setPlainText("abc");
            form.TabControl1->setCurrentIndex(0);
            // Cleared after leaving the tab, so the purge counted comes only from entering it.
            f.port.clearLog();
            form.TabControl1->setCurrentIndex(4);
            QVERIFY(form.PanelTerminal->MemoBinIn->toPlainText().isEmpty());
            QVERIFY(form.PanelTerminal->MemoTextOut->toPlainText().isEmpty());
            QCOMPARE(f.count("purge"), 1);
        }
    }

    // Entering the interface tab unchecks all six register boxes, even the two set beforehand, and
    // the first call recorded after that is a purge.
    void interfaceTabUnchecksTheRegisterBoxes()
    {
        Fixture f;
        auto& form = f.form();
        form.PanelInterface->CheckBox1->setChecked(true);
        form.PanelInterface->CheckBox5->setChecked(true);
        f.port.clearLog();
        form.TabControl1->setCurrentIndex(5);
        for (auto* box :
            {form.PanelInterface->CheckBox1, form.PanelInterface->CheckBox2, form.PanelInterface->CheckBox3,
                form.PanelInterface->CheckBox4, form.PanelInterface->CheckBox5, form.PanelInterface->CheckBox6})
            QVERIFY(!box->isChecked());
        QCOMPARE(f.port.log.front().op, std::string("purge"));
    }

    // Entering the ports tab drives none of RTS, DTR or TXD and does not purge.
    void portsTabLeavesTheLinesAlone()
    {
        Fixture f;
        f.form();
        f.port.clearLog();
        f.form().TabControl1->setCurrentIndex(3);
        for (const auto& call : f.port.log)
            QVERIFY2(call.op != "rts" && call.op != "dtr" && call.op != "txd" && call.op != "purge", call.op.c_str());
    }

    // Entering the scope tab repaints a 363 by 258 canvas over the red fill. The corners and the
    // top middle come out black, and the pixels one step inside each corner come out white.
    void scopeTabClearsThePlot()
    {
        Fixture f;
        auto& form = f.form();
        auto& canvas = form.PanelOszi->PaintBox1->canvas();
        canvas.fill(Qt::red); // an old plot
        form.TabControl1->setCurrentIndex(6);
        QCOMPARE(canvas.size(), QSize(363, 258));
        QCOMPARE(QColor(canvas.pixel(0, 0)), QColor(Qt::black));
        QCOMPARE(QColor(canvas.pixel(362, 257)), QColor(Qt::black));
        QCOMPARE(QColor(canvas.pixel(181, 0)), QColor(Qt::black));
        QCOMPARE(QColor(canvas.pixel(1, 1)), QColor(Qt::white));
        QCOMPARE(QColor(canvas.pixel(361, 256)), QColor(Qt::white));
    }

    void timer1TickShowsCtsOnBothTabs_data()
    {
        QTest::addColumn<int>("cts");
        QTest::newRow("CTS on: PB1 low") << 1;
        QTest::newRow("CTS off: PB1 high") << 0;
    }
    // CTS source 1 checks the terminal's CTSin and unchecks the ports tab's box; 0 does the
    // reverse. One tick reads CTS from the port twice.
    void timer1TickShowsCtsOnBothTabs()
    {
        QFETCH(int, cts);
        Fixture f;
        auto& form = f.form();
        f.port.ctsSource = [cts] { return cts; };
        form.TabControl1->setCurrentIndex(3);
        form.Timer1Timer();
        QCOMPARE(form.PanelTerminal->CTSin->isChecked(), cts == 1);
        QCOMPARE(form.PanelPorts->CheckBoxCTS->isChecked(), cts == 0);
        QCOMPARE(f.count("cts"), 2);
    }
};

// The moc include is needed because TestForm1 declares Q_OBJECT in this .cpp file.
QTEST_MAIN(TestForm1)
#include "test_form1.moc"
