#include "serial/posixline.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "tests/support/pty.h"
#include "tests/support/specialfile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace korvalin;
using namespace korvalin::test;

// The platform port on a pseudo-terminal: the byte stream as the kernel carries it. A pty
// has no modem lines, so those are left to the recording double and the virtual kit.
class TestPosixLine : public QObject {
    Q_OBJECT

    struct Fixture {
        Pty pty;
        SystemClock clock;
        SystemLineFactory lines;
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
            while (com.portPendingInput() < n && t.elapsed() < 2000) { }
            return com.portPendingInput() >= n;
        }
    };

private Q_SLOTS:
    void bytesBothWays()
    {
        Fixture f;
        QVERIFY(f.pty.ok());
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        for (int b : {0, 10, 13, 65, 255, 321})
            QVERIFY(f.com.portWriteByte(b));
        QCOMPARE(f.pty.receive(1000), std::string("\x00\x0A\x0D\x41\xFF\x41", 6));

        f.pty.send(std::string("\x00\x11\x0D\x0A\xFE", 5));
        QVERIFY(f.waitPending(5));
        QCOMPARE(f.com.portPendingInput(), 5);
        for (int expected : {0x00, 0x11, 0x0D, 0x0A, 0xFE})
            QCOMPARE(f.com.portReadByte(), expected);
        QCOMPARE(f.com.portPendingInput(), 0);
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
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        QVERIFY(f.com.portSetTimeouts(constant));
        QElapsedTimer t;
        t.start();
        QCOMPARE(f.com.portReadByte(), -1);
        const qint64 ns = t.nsecsElapsed();
        QVERIFY2(ns >= (constant + 1) * 1'000'000LL, qPrintable(QString::number(ns)));
        // Late by a scheduler's whim is no fault; a time-out in the wrong unit is.
        QVERIFY2(ns < (constant + 1 + 1'000) * 1'000'000LL, qPrintable(QString::number(ns)));
    }

    void purgeDropsWhatWasReceived()
    {
        Fixture f;
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        f.pty.send("abc");
        QVERIFY(f.waitPending(3));
        f.com.portPurge();
        QCOMPARE(f.com.portPendingInput(), 0);
        f.com.portSetTimeouts(2);
        QCOMPARE(f.com.portReadByte(), -1);
        f.pty.send("d");
        QVERIFY(f.waitPending(1));
        QCOMPARE(f.com.portReadByte(), 'd');
    }

    void exclusiveUse()
    {
        Fixture f;
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        std::string error;
        QVERIFY(!PosixLine::open(f.pty.slavePath(), error));
        QVERIFY2(QString::fromStdString(error).contains("anderen Programm"), error.c_str());
        // Reopening through the module releases its own hold first.
        QVERIFY(f.com.portOpen("COM2:19200,N,8,1"));
    }

    void missingDeviceAndUnsupportedRate()
    {
        Fixture f;
        std::string error;
        QVERIFY(!PosixLine::open("/dev/ttyKORVALIN-none", error));
        QVERIFY2(QString::fromStdString(error).contains("nicht vorhanden"), error.c_str());
        QVERIFY(!f.com.portOpen("COM2:12345,N,8,1"));
        QCOMPARE(f.com.handle(), Rscom::Handle::Invalid);
        // The refused open released the device: another program may have it now.
        QVERIFY(PosixLine::open(f.pty.slavePath(), error));
    }

    void noSerialDeviceSaysSo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("/dev/null") << "null";
        QTest::newRow("regular file") << "file";
        QTest::newRow("directory") << "dir";
        QTest::newRow("FIFO") << "fifo";
    }
    void noSerialDeviceSaysSo()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        std::string path = dir.filePath("dev").toStdString();
        if (kind == "null")
            path = "/dev/null";
        else
            QVERIFY(MakeSpecialFile(path, kind.toStdString()));
        std::string error;
        QVERIFY(!PosixLine::open(path, error));
        QVERIFY2(QString::fromStdString(error).contains(QStringLiteral("kein serielles Gerät")), error.c_str());
    }

    // An unplugged adapter: reads fail at once instead of spinning out their time-out, and
    // the module says so once.
    void vanishedDeviceAnswersAtOnce()
    {
        Fixture f;
        int told = 0;
        f.com.onHangUp = [&] { ++told; };
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        QCOMPARE(f.com.portPendingInput(), 0);
        QVERIFY(!f.com.hungUp());
        // With a 10 s time-out a single read that waited would overrun a bound that leaves a
        // loaded machine room.
        f.com.portSetTimeouts(10'000);
        f.pty.hangUp();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 10; ++i)
            QCOMPARE(f.com.portReadByte(), -1);
        QVERIFY(!f.com.portWriteByte(65));
        QCOMPARE(f.com.portPendingInput(), 0);
        QVERIFY2(t.elapsed() < 5'000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(f.com.hungUp());
        QCOMPARE(told, 1);
    }

    // The receive tick only asks how many bytes wait: that must find the hang-up too.
    void hangUpShowsInTheCountOfWaitingBytes()
    {
        Fixture f;
        int told = 0;
        f.com.onHangUp = [&] { ++told; };
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        f.pty.hangUp();
        QCOMPARE(f.com.portPendingInput(), 0);
        QCOMPARE(told, 1);
    }

    // A terminal opened as a port must not stay raw and without echo after the program.
    void deviceSettingsComeBackAtClose()
    {
        Fixture f;
        auto echoOn = [&] {
            const int fd = ::open(f.pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
            termios t {};
            tcgetattr(fd, &t);
            ::close(fd);
            return (t.c_lflag & ECHO) != 0;
        };
        {
            const int fd = ::open(f.pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
            termios t {};
            tcgetattr(fd, &t);
            t.c_lflag |= ECHO | ICANON;
            tcsetattr(fd, TCSANOW, &t);
            ::close(fd);
        }
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        QVERIFY(!echoOn());
        f.com.portClose();
        QVERIFY(echoOn());
    }
};

QTEST_APPLESS_MAIN(TestPosixLine)
#include "test_posixline.moc"
