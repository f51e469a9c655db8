/*
 * Tests the kit window against a simulated kit bench: where it and the main window land on screens
 * of several sizes, how it shows itself to a screen reader, how the COM menu opens it, and how its
 * controls drive the bench. Each test builds a fresh Fixture or KitViewBench, acts through the
 * window's widgets or its hooks (chooseNewChip, reportError), then checks the bench's chip, kit
 * and station. Frames and the bus watch depend on the window being shown and no CycleGate::Cycle
 * being held, so tests show the window before advancing the bench with run() and calling
 * refresh().
 */
#include "app/kitwindow.h"
#include "app/mainwindow.h"
#include "app/windowplace.h"
#include "gdbserver/gdbtransport.h"
#include "isp/cyclegate.h"
#include "monitor/monitorwindow.h"
#include "terminal/terminalpanel.h"
#include "tests/kitview/kitviewbench.h"
#include "upload/uploadrun.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The window over a kit whose chip runs window_pins.
struct Fixture {
    // window_pins is the default program; unmodelledLineOnlyWhenTouched passes another one to
    // build the same setup.
    explicit Fixture(const QString& program = QStringLiteral("window_pins"))
        : b(program)
        , gate(b.bench->station.gate())
        , window(b.bench->station)
    {
    }
    // True while the chip's bus has anything on it; the tests read this as the window watching the
    // chip, which must hold only while it is shown and outside a cycle.
    bool watched() const { return !b.bench->chip->bus().empty(); }
    KitViewBench b;
    CycleGate& gate;
    KitWindow window;
};

} // namespace

class TestKitWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The main window measures about 500 x 420 with its frame, its tabs a strip 340 px wide
    // under the menu; the kit window 430 x 340, the logic analyzer 990 x 450.
    void windowsFitTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("mainAt"); // null: where the program puts it
        QTest::addColumn<QPoint>("mainExpected");
        QTest::addColumn<bool>("kitBeside");
        // Main window spans x 709 to 1209, leaving 711 px on its right, more than the kit's 430,
        // so the kit can sit beside it.
        QTest::newRow("1920x1080, panel at the bottom")
            << QRect(0, 0, 1920, 1050) << QPoint() << QPoint(709, 314) << true;
        // Main window spans x 389 to 889: 389 px on the left and 391 on the right, both under the
        // kit's 430, so the kit has to overlap it.
        QTest::newRow("1280x1024") << QRect(0, 0, 1280, 1024) << QPoint() << QPoint(389, 301) << false;
        // Moved to x 40, the main window ends at 540 and leaves 740 px on its right, room for the
        // kit beside it.
        QTest::newRow("1280x1024, main window moved to the left")
            << QRect(0, 0, 1280, 1024) << QPoint(40, 100) << QPoint(40, 100) << true;
        QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << QPoint() << QPoint(261, 173) << false;
        // The usable area starts at 48,28 and is 976 x 740, so every placement is checked against
        // that offset rectangle rather than the screen's origin.
        QTest::newRow("1024x768, panels on top and left")
            << QRect(48, 28, 976, 740) << QPoint() << QPoint(285, 187) << false;
        // At x 520 the main window leaves 520 px on its left, enough for the 430-wide kit there.
        QTest::newRow("1024x768, main window moved to the right")
            << QRect(0, 0, 1024, 768) << QPoint(520, 100) << QPoint(520, 100) << true;
    }
    void windowsFitTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, mainAt);
        QFETCH(QPoint, mainExpected);
        QFETCH(bool, kitBeside);
        const QSize mainSize(500, 420), kitSize(430, 340), logicSize(990, 450);
        // QPoint() is null, so rows give a null point to use MainWindowPlace; a row asking for the
        // exact origin 0,0 would be taken as null too.
        const QRect main(mainAt.isNull() ? MainWindowPlace(mainSize, available) : mainAt, mainSize);
        QCOMPARE(main.topLeft(), mainExpected);
        QVERIFY(available.contains(main));
        // The tab strip as described above the data: 4 px in from the frame, 52 px down, 340 x 22.
        const QRect tabs(main.x() + 4, main.y() + 52, 340, 22);

        const QRect kit(KitWindowPlace(main, kitSize, available, tabs), kitSize);
        QVERIFY2(available.contains(kit), qPrintable(QStringLiteral("kit at %1,%2").arg(kit.x()).arg(kit.y())));
        // Even where the kit has to overlap the main window, it must never cover the tabs.
        QVERIFY(!kit.intersects(tabs));
        QCOMPARE(!kit.intersects(main), kitBeside);

        // The logic analyzer opens 10 px under the kit's bottom-left corner and is then pushed or
        // cut to fit the usable area.
        const QRect logic = FitOnScreen(QRect(kit.bottomLeft() + QPoint(0, 10), logicSize), available);
        QVERIFY(available.contains(logic));
        // Its size changes only where the screen is smaller: on the 976 x 740 area the 990 x 450
        // window keeps 976 x 450.
        QCOMPARE(logic.size(), logicSize.boundedTo(available.size()));
    }

    // A screen smaller than a window: the window is cut down to it, its top left on it.
    void largerThanTheScreenIsCutDown()
    {
        const QRect small(0, 0, 800, 600);
        // 990 x 450 at 100,400 on 800 x 600: the width is cut to 800 and x moves to 0; the height
        // fits, so y moves up to 600 - 450 = 150.
        QCOMPARE(FitOnScreen(QRect(100, 400, 990, 450), small), QRect(0, 150, 800, 450));
        // Too big both ways and starting off the screen, the window becomes the whole screen.
        QCOMPARE(FitOnScreen(QRect(-50, -20, 900, 700), small), small);
    }

    // A window of its own to a screen reader, not a part of the main window.
    void topLevelToAccessibility()
    {
        Fixture f;
        QWidget main;
        // Given a parent, the kit window must still be a top-level window of its own.
        KitWindow window(f.b.bench->station, &main);
        window.show();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(a);
        // Either role counts as a separate window to a screen reader.
        QVERIFY(a->role() == QAccessible::Dialog || a->role() == QAccessible::Window);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Virtuelles Kit"));
        QVERIFY(window.isWindow());
    }

    void comMenuOpensOneWindow()
    {
        KitViewBench b;
        MainWindow form(b.bench->com, b.bench->station.gate(), b.dir.path());
        form.attachVirtualKit(b.bench->station);
        QMenu* com = nullptr;
        // The COM menu is found by its title text, so renaming it breaks this lookup.
        for (auto* action : form.menuBar()->actions())
            if (action->text() == QLatin1String("COM"))
                com = action->menu();
        QVERIFY(com);
        const auto items = com->actions();
        // The last four items are a separator, the serial monitor, a separator and the virtual
        // kit.
        QCOMPARE(items.size(), 13);
        QVERIFY(items[9]->isSeparator());
        QCOMPARE(items[10]->text(), QStringLiteral("Serieller Monitor ..."));
        QVERIFY(items[11]->isSeparator());
        QCOMPARE(items[12]->text(), QStringLiteral("Virtuelles Kit ..."));

        // Triggered twice: the second trigger must reuse the window, as the child count below
        // checks.
        items[12]->trigger();
        auto* window = form.virtualKitWindow;
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowModality(), Qt::NonModal);
        QCOMPARE(window->windowTitle(), QStringLiteral("Virtuelles Kit"));
        QCOMPARE(window->StateLabel->text(), QStringLiteral("Zustand: leer"));
        items[12]->trigger();
        QCOMPARE(form.findChildren<KitWindow*>().size(), 1);

        // The menu and the Terminal tab's button open the same one monitor window.
        items[10]->trigger();
        QVERIFY(form.serialMonitor && form.serialMonitor->isVisible() && form.serialMonitor->isWindow());
        form.terminalPanel->monitorButton->click();
        QCOMPARE(form.findChildren<monitor::MonitorWindow*>().size(), 1);
    }

    void framesOnlyWhileShownAndOutsideCycles()
    {
        Fixture f;
        QVERIFY2(f.b.error.isEmpty(), qPrintable(f.b.error));
        // No frames before the window is first shown.
        QVERIFY(!f.window.RefreshTimer->isActive());
        QVERIFY(!f.watched());
        f.window.showAndRaise();
        QVERIFY(f.window.RefreshTimer->isActive());
        QCOMPARE(f.window.RefreshTimer->interval(), KitWindow::FrameMs);
        QVERIFY(f.watched());
        {
            // Holding a cycle stops the timer, drops the bus watch and disables the buttons that
            // would touch the chip mid-cycle.
            const CycleGate::Cycle cycle(f.gate);
            QVERIFY(!f.window.RefreshTimer->isActive());
            QVERIFY(!f.watched());
            QVERIFY(!f.window.ResetButton->isEnabled());
            QVERIFY(!f.window.NewChipButton->isEnabled());
            f.b.run(100);
            f.window.refresh(); // a tick already queued does nothing
            QCOMPARE(f.window.lastFrame().state, KitMonitor::State::Reset); // still the start-up frame
        }
        // Once the cycle is released, the timer resumes and the newest frame shows the program
        // running.
        QVERIFY(f.window.RefreshTimer->isActive());
        QCOMPARE(f.window.lastFrame().state, KitMonitor::State::Running);
        f.window.hide();
        QVERIFY(!f.window.RefreshTimer->isActive());
        QVERIFY(!f.watched());
    }

    void potentiometerByHandAndBySweep()
    {
        Fixture f;
        f.window.show();
        QVERIFY(f.window.PotSweep->isChecked());
        // The slider counts hundredths of a volt: 120 is 1.2 V, and moving it by hand turns the
        // sweep off.
        f.window.PotSlider->setValue(120);
        QVERIFY(!f.window.PotSweep->isChecked());
        QCOMPARE(f.b.bench->chip->board().potManual(), std::optional<double>(1.2));
        f.window.PotSweep->setChecked(true);
        QCOMPARE(f.b.bench->chip->board().potManual(), std::nullopt);
        // Back on the sweep, the manual value is cleared and the bench moves the knob.
        f.b.run(5000); // a quarter of the sweep: the knob is at its top, 4.5 V
        f.window.refresh();
        // 4.5 V reads back as 450 on the slider.
        QCOMPARE(f.window.PotSlider->value(), 450);
    }

    // The frames stop while a cycle owns the thread; where the upload shows its progress, the
    // window shows the chip in programming mode and the page just written.
    void uploadShowsProgrammingAndPage()
    {
        Fixture f;
        f.window.show();
        UploadRun run(f.b.bench->com, f.b.bench->isp, f.gate);
        run.hooks.chooseFile = [](const QString&) { return std::optional<QString>(AvrHex("kitdemo/hallo")); };
        QStringList states;
        // Records the label each time the upload lets events through; state 1 must be programming
        // mode and each later one names pages 0, 1, 2 in order.
        run.hooks.processMessages = [&] { states << f.window.StateLabel->text(); };
        run.loadHex();
        QVERIFY2(states.size() >= 4, qPrintable(states.join(" | ")));
        QCOMPARE(states[1], QStringLiteral("Zustand: Programmiermodus"));
        for (int page = 0; page < states.size() - 2; ++page)
            QCOMPARE(states[page + 2], QStringLiteral("Zustand: Programmiermodus, Seite %1").arg(page));
        QCOMPARE(f.window.lastFrame().lamps[5].glow, 1.0); // RESET high again: the program runs
        QCOMPARE(f.window.StateLabel->text(), QStringLiteral("Zustand: läuft, 1 MHz"));
    }

    // The adapter box chooses the station's model and acts on the line that is open already:
    // from the next call on, each modem-line call takes its round trip in the kit's time.
    void adapterBoxActsOnTheOpenLine()
    {
        Fixture f;
        QCOMPARE(f.window.AdapterBox->currentText(), QStringLiteral("direkt (RS-232)"));
        // Measures how much kit time one setRts call takes.
        const auto callMs = [&] {
            const double t = f.b.bench->kit.now();
            f.b.bench->com.setRts(true);
            return f.b.bench->kit.now() - t;
        };
        // With the direct adapter a modem-line call costs no kit time.
        QCOMPARE(callMs(), 0.0);
        // Index 1 is the USB model, whose calls each take 1 ms.
        f.window.AdapterBox->setCurrentIndex(1);
        QCOMPARE(f.window.AdapterBox->currentText(), QStringLiteral("USB: jeder Aufruf ~1 ms"));
        QVERIFY(f.b.bench->station.adapter().model == AdapterModel::CallTakesMs);
        QCOMPARE(callMs(), 1.0);
    }

    void resetButtonHoldsResetLow()
    {
        Fixture f;
        f.window.show();
        // While the button is held the RESET line is low; releasing it lets the line go high.
        QTest::mousePress(f.window.ResetButton, Qt::LeftButton);
        QVERIFY(!f.b.bench->kit.pins().reset);
        QTest::mouseRelease(f.window.ResetButton, Qt::LeftButton);
        QVERIFY(f.b.bench->kit.pins().reset);
    }

    void unmodelledLineOnlyWhenTouched_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("shown");
        // window_pins touches only modelled hardware, so the label stays hidden; window_unmodelled
        // writes BODS, which must show it.
        QTest::newRow("all modelled") << QStringLiteral("window_pins") << false;
        QTest::newRow("BODS written") << QStringLiteral("window_unmodelled") << true;
    }
    void unmodelledLineOnlyWhenTouched()
    {
        QFETCH(QString, program);
        QFETCH(bool, shown);
        Fixture f(program);
        f.window.show();
        f.b.run(100);
        f.window.refresh();
        QCOMPARE(f.window.UnmodelledLabel->isVisible(), shown);
        QCOMPARE(f.window.UnmodelledLabel->text().startsWith(QStringLiteral("nicht nachgebildet: ")), shown);
    }

    void newChipOnlyAfterYes()
    {
        Fixture f;
        f.window.show();
        auto answer = KitWindow::NewChip::Keep;
        int asked = 0;
        // Replaces the question box: Keep must leave the flash as it is, Blank must erase it and
        // show the empty state.
        f.window.chooseNewChip = [&] {
            ++asked;
            return answer;
        };
        f.window.NewChipButton->click();
        QCOMPARE(asked, 1);
        QVERIFY(!f.b.bench->chip->flashBlank());
        answer = KitWindow::NewChip::Blank;
        f.window.NewChipButton->click();
        QVERIFY(f.b.bench->chip->flashBlank());
        QCOMPARE(f.window.StateLabel->text(), QStringLiteral("Zustand: leer"));
    }

    void gdbBoxServesThePortOrSaysWhy()
    {
        Fixture f;
        f.window.show();
        QVERIFY(!f.window.GdbCheck->isChecked());
        QCOMPARE(f.window.GdbPort->value(), 1234);
        QString reported;
        f.window.reportError = [&](const QString& text) { reported = text; };
        // A port someone else holds: a message, the box off, the chip untouched.
        QTcpServer other;
        // Any free port, held open so the window finds it taken.
        QVERIFY(other.listen(QHostAddress::LocalHost));
        f.window.GdbPort->setValue(other.serverPort());
        f.window.GdbCheck->click();
        // A taken port must give a message, leave the box unchecked and the port still editable.
        QVERIFY(reported.startsWith(QStringLiteral("Port %1 ist belegt").arg(other.serverPort())));
        QVERIFY(!f.window.GdbCheck->isChecked());
        QVERIFY(f.window.GdbPort->isEnabled());
        QVERIFY(!f.window.Gdb->listening());
        // A free one: avr-gdb's connection halts the chip, and the window says where.
        const quint16 port = other.serverPort();
        other.close();
        QVERIFY(f.window.startGdb(port));
        QVERIFY(!f.window.GdbPort->isEnabled());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        client.write("+"); // avr-gdb's first byte: a connection alone halts nothing
        // QTRY_VERIFY keeps running the event loop so the server can read the byte and halt the
        // chip.
        QTRY_VERIFY(f.b.bench->chip->debugHalted());
        f.window.refresh();
        QVERIFY(f.window.StateLabel->text().startsWith(QStringLiteral("Zustand: angehalten (avr-gdb), PC 0x")));
        // Off again: the session ends and the chip runs on.
        f.window.GdbCheck->click();
        QVERIFY(!f.b.bench->chip->debugAttached());
        QVERIFY(!f.b.bench->chip->debugHalted());
        QVERIFY(!f.window.Gdb->listening());
    }
};

QTEST_MAIN(TestKitWindow)
#include "test_kitwindow.moc"
