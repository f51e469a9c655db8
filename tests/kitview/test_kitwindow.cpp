#include "app/form1.h"
#include "app/kitwindow.h"
#include "gdbserver/gdbtransport.h"
#include "isp/cyclegate.h"
#include "tests/kitview/kitviewbench.h"

#include <QAction>
#include <QCheckBox>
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

// The window on its own gate, over a kit whose chip runs window_pins.
struct Fixture {
    Fixture()
        : window(b.bench->kit, *b.bench->chip, gate)
    {
    }
    bool watched() const { return static_cast<bool>(b.bench->chip->onPinsChanged); }
    KitViewBench b {QStringLiteral("window_pins")};
    CycleGate gate;
    KitWindow window;
};

} // namespace

class TestKitWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void comMenuOpensOneWindow()
    {
        KitViewBench b;
        TForm1 form(b.bench->com, b.dir.path());
        form.attachVirtualKit(b.bench->kit, *b.bench->chip);
        QMenu* com = nullptr;
        for (auto* action : form.menuBar()->actions())
            if (action->text() == QLatin1String("COM"))
                com = action->menu();
        QVERIFY(com);
        const auto items = com->actions();
        QCOMPARE(items.size(), 11);
        QVERIFY(items[9]->isSeparator());
        QCOMPARE(items[10]->text(), QStringLiteral("Virtuelles Kit ..."));

        items[10]->trigger();
        auto* window = form.VirtualKitWindow;
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowModality(), Qt::NonModal);
        QCOMPARE(window->windowTitle(), QStringLiteral("Virtuelles Kit"));
        QCOMPARE(window->StateLabel->text(), QStringLiteral("Zustand: leer"));
        items[10]->trigger();
        QCOMPARE(form.findChildren<KitWindow*>().size(), 1);
    }

    void framesOnlyWhileShownAndOutsideCycles()
    {
        Fixture f;
        QVERIFY2(f.b.error.isEmpty(), qPrintable(f.b.error));
        QVERIFY(!f.window.RefreshTimer->isActive());
        QVERIFY(!f.watched());
        f.window.showAndRaise();
        QVERIFY(f.window.RefreshTimer->isActive());
        QCOMPARE(f.window.RefreshTimer->interval(), KitWindow::FrameMs);
        QVERIFY(f.watched());
        {
            const CycleGate::Cycle cycle(f.gate);
            QVERIFY(!f.window.RefreshTimer->isActive());
            QVERIFY(!f.watched());
            QVERIFY(!f.window.ResetButton->isEnabled());
            QVERIFY(!f.window.NewChipButton->isEnabled());
            f.b.run(100);
            f.window.refresh(); // a tick already queued does nothing
            QCOMPARE(f.window.lastFrame().state, KitMonitor::State::Reset); // still the start-up frame
        }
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
        f.window.PotSlider->setValue(120);
        QVERIFY(!f.window.PotSweep->isChecked());
        QCOMPARE(f.b.bench->chip->board().potManual(), std::optional<double>(1.2));
        f.window.PotSweep->setChecked(true);
        QCOMPARE(f.b.bench->chip->board().potManual(), std::nullopt);
        f.b.run(5000); // a quarter of the sweep: the knob is at its top, 4.5 V
        f.window.refresh();
        QCOMPARE(f.window.PotSlider->value(), 450);
    }

    void resetButtonHoldsResetLow()
    {
        Fixture f;
        f.window.show();
        QTest::mousePress(f.window.ResetButton, Qt::LeftButton);
        QVERIFY(!f.b.bench->kit.pins().reset);
        QTest::mouseRelease(f.window.ResetButton, Qt::LeftButton);
        QVERIFY(f.b.bench->kit.pins().reset);
    }

    void newChipOnlyAfterYes()
    {
        Fixture f;
        f.window.show();
        bool answer = false;
        int asked = 0;
        f.window.confirmNewChip = [&] {
            ++asked;
            return answer;
        };
        f.window.NewChipButton->click();
        QCOMPARE(asked, 1);
        QVERIFY(!f.b.bench->chip->flashBlank());
        answer = true;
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
        QVERIFY(other.listen(QHostAddress::LocalHost));
        f.window.GdbPort->setValue(other.serverPort());
        f.window.GdbCheck->click();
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
