#include "monitor/monitorwindow.h"
#include "monitor/plotview.h"
#include "serial/rscom.h"
#include "tests/support/recordingline.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace korvalin;
using namespace korvalin::monitor;
using korvalin::test::RecordingPort;

class TestMonitorWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badHexSendsNothingAndSays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a digit") << "41 4G"
                                     << "\"4G\" ist keine Hex-Zahl";
        QTest::newRow("odd digits") << "410"
                                    << "ungerade Zahl von Hex-Ziffern";
    }
    void badHexSendsNothingAndSays()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        TestClock clock;
        RecordingPort port(clock);
        Rscom com(clock, port);
        QVERIFY(com.portOpen("COM1:9600,N,8,1"));
        MonitorWindow window(com, nullptr);
        window.HexSend->setChecked(true);
        window.SendEdit->setText(text);
        QVERIFY(!window.sendLine());
        QVERIFY(port.args("write").empty());
        QVERIFY(window.SendError->text().contains(message));
        QCOMPARE(window.SendEdit->text(), text); // kept for correcting
        window.SendEdit->setText(QStringLiteral("41 0d0A"));
        QVERIFY(window.sendLine());
        QCOMPARE(port.args("write"), (std::vector<int> {0x41, 0x0d, 0x0a}));
    }

    // Lines received while the monitor only watches show up in the view; the history
    // brings back what was sent.
    void showsLinesAndRecallsHistory()
    {
        TestClock clock;
        RecordingPort port(clock);
        Rscom com(clock, port);
        QVERIFY(com.portOpen("COM1:9600,N,8,1"));
        MonitorWindow window(com, nullptr);
        for (const char c : std::string("poti:1 rc:2\npoti:3 rc:4\n"))
            port.rx.push_back(static_cast<unsigned char>(c));
        window.poll();
        QCOMPARE(window.model()->rowCount(), 2);
        QVERIFY(window.model()->rowText(1).endsWith(QStringLiteral("<< poti:3 rc:4<LF>")));
        QCOMPARE(window.session().plot.series().size(), std::size_t(2));
        window.SendEdit->setText(QStringLiteral("eins"));
        QVERIFY(window.sendLine());
        QTest::keyClick(window.SendEdit, Qt::Key_Up);
        QCOMPARE(window.SendEdit->text(), QStringLiteral("eins"));
        window.poll();
        window.PauseView->setChecked(true);
        port.rx.push_back('x');
        port.rx.push_back('\n');
        window.poll();
        QCOMPARE(window.model()->rowCount(), 3); // the sent line came before the pause
        QCOMPARE(window.session().ring.size(), std::size_t(4)); // still arriving
    }
};

QTEST_MAIN(TestMonitorWindow)
#include "test_monitor_window.moc"
