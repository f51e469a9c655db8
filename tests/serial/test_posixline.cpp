#include "serial/posixline.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "tests/support/pty.h"

#include <QElapsedTimer>
#include <QTest>

using namespace korvalin;
using namespace korvalin::test;

// The platform port on a pseudo-terminal: the byte stream as the kernel carries it. A pty
// has no modem lines, so those are left to the recording double and the virtual kit.
class TestPosixLine : public QObject {
    Q_OBJECT

    struct Fixture {
        Pty pty;
        SystemClock clock;
        SystemLineFactory lines {nullptr};
        Rscom com {clock, lines, table()};

        PortTable table()
        {
            PortTable t;
            t.set(2, pty.slavePath());
            return t;
        }
        bool waitPending(int n)
        {
            QElapsedTimer t;
            t.start();
            while (com.PortPendingInput() < n && t.elapsed() < 2000) { }
            return com.PortPendingInput() >= n;
        }
    };

private Q_SLOTS:
    void bytesBothWays()
    {
        Fixture f;
        QVERIFY(f.pty.ok());
        QCOMPARE(f.com.PortOpen("COM2:9600,N,8,1"), 1);
        for (int b : {0, 10, 13, 65, 255, 321})
            QCOMPARE(f.com.PortWriteByte(b), 1);
        QCOMPARE(f.pty.receive(1000), std::string("\x00\x0A\x0D\x41\xFF\x41", 6));

        f.pty.send(std::string("\x00\x11\x0D\x0A\xFE", 5));
        QVERIFY(f.waitPending(5));
        QCOMPARE(f.com.PortPendingInput(), 5);
        for (int expected : {0x00, 0x11, 0x0D, 0x0A, 0xFE})
            QCOMPARE(f.com.PortReadByte(), expected);
        QCOMPARE(f.com.PortPendingInput(), 0);
    }

    void readTimeOuts_data()
    {
        QTest::addColumn<int>("constant");
        QTest::newRow("terminal, 3 ms") << 2;
        QTest::newRow("port selection, 301 ms") << 300;
    }
    void readTimeOuts()
    {
        QFETCH(int, constant);
        Fixture f;
        QCOMPARE(f.com.PortOpen("COM2:9600,N,8,1"), 1);
        QCOMPARE(f.com.PortSetTimeouts(constant), 1);
        QElapsedTimer t;
        t.start();
        QCOMPARE(f.com.PortReadByte(), -1);
        const qint64 ns = t.nsecsElapsed();
        QVERIFY2(ns >= (constant + 1) * 1'000'000LL, qPrintable(QString::number(ns)));
        QVERIFY2(ns < (constant + 1 + 100) * 1'000'000LL, qPrintable(QString::number(ns)));
    }

    void purgeDropsWhatWasReceived()
    {
        Fixture f;
        QCOMPARE(f.com.PortOpen("COM2:9600,N,8,1"), 1);
        f.pty.send("abc");
        QVERIFY(f.waitPending(3));
        f.com.PortPurge();
        QCOMPARE(f.com.PortPendingInput(), 0);
        f.com.PortSetTimeouts(2);
        QCOMPARE(f.com.PortReadByte(), -1);
        f.pty.send("d");
        QVERIFY(f.waitPending(1));
        QCOMPARE(f.com.PortReadByte(), 'd');
    }

    void exclusiveUse()
    {
        Fixture f;
        QCOMPARE(f.com.PortOpen("COM2:9600,N,8,1"), 1);
        std::string error;
        QVERIFY(!PosixLine::open(f.pty.slavePath(), error));
        QVERIFY2(QString::fromStdString(error).contains("anderen Programm"), error.c_str());
        // Reopening through the module releases its own hold first.
        QCOMPARE(f.com.PortOpen("COM2:19200,N,8,1"), 1);
    }

    void missingDeviceAndUnsupportedRate()
    {
        Fixture f;
        std::string error;
        QVERIFY(!PosixLine::open("/dev/ttyKORVALIN-none", error));
        QVERIFY2(QString::fromStdString(error).contains("nicht vorhanden"), error.c_str());
        QCOMPARE(f.com.PortOpen("COM2:12345,N,8,1"), 0);
        QCOMPARE(f.com.handle(), Rscom::Handle::Invalid);
        // The refused open released the device: another program may have it now.
        QVERIFY(PosixLine::open(f.pty.slavePath(), error));
    }
};

QTEST_APPLESS_MAIN(TestPosixLine)
#include "test_posixline.moc"
