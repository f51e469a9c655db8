// The "Ports" tab: the two driving boxes on RTS and the break, PB1 shown from CTS by the
// receive timer, and the boxes kept from the user while a cycle runs.

#include "app/mainwindow.h"
#include "isp/cyclegate.h"
#include "isp/portspanel.h"
#include "terminal/terminalpanel.h"
#include "tests/isp/recbench.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>

using namespace korvalin;
using korvalin::test::LineCall;
using korvalin::test::RecBench;

namespace {

std::vector<std::pair<std::string, int>> lineCalls(const std::vector<LineCall>& log)
{
    std::vector<std::pair<std::string, int>> out;
    for (const auto& c : log)
        out.emplace_back(c.op, c.arg);
    return out;
}

} // namespace

class TestPortsPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boxesShowPinsHighAndMoveNoLineAtStart()
    {
        RecBench b;
        CycleGate gate;
        PortsPanel panel(b.com, gate, nullptr);
        QVERIFY(panel.pb0Box->isChecked() && panel.pb2Box->isChecked());
        QVERIFY(!panel.pb1Box->isChecked());
        QVERIFY(b.port.log.empty());
    }

    // A checked box is a high pin: the line is cleared. The user's click and code that sets
    // the box both run the handler, once per real change.
    void boxDrivesItsLine_data()
    {
        QTest::addColumn<bool>("txdBox");
        QTest::addColumn<bool>("byClick");
        QTest::addColumn<QByteArray>("op");
        QTest::newRow("PB0 (RTS) clicked") << false << true << QByteArray("rts");
        QTest::newRow("PB0 (RTS) set from code") << false << false << QByteArray("rts");
        QTest::newRow("PB2 (TXD) clicked") << true << true << QByteArray("txd");
        QTest::newRow("PB2 (TXD) set from code") << true << false << QByteArray("txd");
    }
    void boxDrivesItsLine()
    {
        QFETCH(bool, txdBox);
        QFETCH(bool, byClick);
        QFETCH(QByteArray, op);
        RecBench b;
        CycleGate gate;
        PortsPanel panel(b.com, gate, nullptr);
        QCheckBox* box = txdBox ? panel.pb2Box : panel.pb0Box;
        const auto set = [&](bool checked) {
            if (byClick)
                box->click();
            else
                box->setChecked(checked);
        };
        set(false); // pin low: RTS asserted, or break set
        set(true);
        set(false);
        if (!byClick)
            box->setChecked(false); // no change, no call

        using Calls = std::vector<std::pair<std::string, int>>;
        const std::string line = op.toStdString();
        QCOMPARE(lineCalls(b.port.log), (Calls {{line, 1}, {line, 0}, {line, 1}}));
        QVERIFY(txdBox ? b.port.brk : b.port.rts);
    }

    void boxesTakeNoInputDuringACycleButStillFollowCode()
    {
        RecBench b;
        CycleGate gate;
        PortsPanel panel(b.com, gate, nullptr);
        {
            const CycleGate::Cycle cycle(gate);
            QVERIFY(!panel.pb0Box->isEnabled() && !panel.pb2Box->isEnabled());
            QTest::mouseClick(panel.pb0Box, Qt::LeftButton);
            QVERIFY(panel.pb0Box->isChecked()); // the user's click did nothing
            // The upload unchecks the boxes from code and relies on their handlers.
            panel.pb2Box->setChecked(false);
            QVERIFY(b.port.brk);
        }
        QVERIFY(panel.pb0Box->isEnabled() && panel.pb2Box->isEnabled());
        QVERIFY(panel.pb1Box->isEnabled());
    }

    // The receive poll's tick ends with two CTS reads: the Terminal's CTS box shows the line, the
    // Ports box the pin (the inverse).
    void timerTickShowsPb1FromCts_data()
    {
        QTest::addColumn<int>("cts");
        QTest::newRow("CTS on: PB1 low") << 1;
        QTest::newRow("CTS off: PB1 high") << 0;
    }
    void timerTickShowsPb1FromCts()
    {
        QFETCH(int, cts);
        QTemporaryDir dir;
        RecBench b;
        CycleGate gate;
        MainWindow form(b.com, gate, dir.path());
        b.port.ctsSource = [&] { return cts; };
        form.portsPanel->pb1Box->setChecked(cts == 1); // the wrong way round

        form.pollReceived();
        QCOMPARE(form.portsPanel->pb1Box->isChecked(), cts == 0);
        QCOMPARE(form.terminalPanel->ctsBox->isChecked(), cts == 1);

        form.portsPanel->pb1Box->click(); // a click changes the mark until the next tick
        QCOMPARE(form.portsPanel->pb1Box->isChecked(), cts == 1);
        form.pollReceived();
        QCOMPARE(form.portsPanel->pb1Box->isChecked(), cts == 0);
    }
};

QTEST_MAIN(TestPortsPanel)
#include "test_portspanel.moc"
