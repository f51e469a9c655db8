// The Terminal tab on a real POSIX port: a pseudo-terminal, with the test as the kit.
#include "isp/cyclegate.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "terminal/keymemo.h"
#include "terminal/terminalpanel.h"
#include "tests/support/pty.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace korvalin;

class TerminalPtyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTripThroughTheWidgets()
    {
        test::Pty pty;
        QVERIFY(pty.ok());
        // A second handle on the far end's tty, taken before the program locks it, to read
        // back the rate the program set.
        const int watch = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(watch >= 0);

        SystemClock clock;
        SystemLineFactory lines;
        PortTable table;
        table.set(3, pty.slavePath());
        Rscom com(clock, lines, table);
        CycleGate gate;
        TerminalPanel panel(com, gate, nullptr);
        panel.portNumber = [] { return 3; };

        panel.speedBox->setCurrentIndex(5); // "9600"
        QCOMPARE(com.handle(), Rscom::Handle::Open);
        panel.clearMemos();

        QTest::keyClicks(panel.decimalOut, "65");
        QTest::keyClick(panel.decimalOut, Qt::Key_Return);
        QCOMPARE(pty.receive(2000), std::string("A"));
        QTest::keyClicks(panel.textOut, "Hi");
        QTest::keyClick(panel.textOut, Qt::Key_Return);
        QCOMPARE(pty.receive(2000), std::string("Hi\r"));

        pty.send(std::string("\x48\x69\x0D"));
        QTRY_COMPARE_WITH_TIMEOUT(
            (panel.receive(), panel.decimalIn->toPlainText()), QStringLiteral("72 105 13 "), 2000);
        QCOMPARE(panel.textIn->toPlainText(), QStringLiteral("Hi\u21B5\n"));

        panel.speedBox->setCurrentIndex(6); // "19200": the port is reopened at that rate
        QCOMPARE(com.handle(), Rscom::Handle::Open);
        termios t {};
        QCOMPARE(tcgetattr(watch, &t), 0);
        QCOMPARE(cfgetospeed(&t), speed_t(B19200));
        QTest::keyClicks(panel.decimalOut, "300");
        QTest::keyClick(panel.decimalOut, Qt::Key_Return);
        QCOMPARE(pty.receive(2000), std::string("\xFF"));
        pty.send(std::string("\x00", 1));
        QTRY_COMPARE_WITH_TIMEOUT(
            (panel.receive(), panel.decimalIn->toPlainText()), QStringLiteral("72 105 13 0 "), 2000);
        ::close(watch);
    }
};

QTEST_MAIN(TerminalPtyTest)
#include "test_terminal_pty.moc"
