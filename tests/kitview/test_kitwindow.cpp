#include "app/form1.h"
#include "app/kitwindow.h"
#include "isp/cyclegate.h"
#include "tests/kitview/kitviewbench.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The window on its own gate, over a kit whose chip runs window_pins.
struct Fixture {
    explicit Fixture(const QString& program = QStringLiteral("window_pins"))
        : b(program)
        , window(b.bench->kit, *b.bench->chip, gate)
    {
    }
    bool watched() const { return static_cast<bool>(b.bench->chip->onPinsChanged); }
    KitViewBench b;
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

    void unmodelledLineOnlyWhenTouched_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("shown");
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
};

QTEST_MAIN(TestKitWindow)
#include "test_kitwindow.moc"
