#include "serial/rscom.h"
#include "tests/support/recordingline.h"

#include <QTest>

using namespace korvalin;
using namespace korvalin::test;

namespace {

struct Fixture {
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};

    std::vector<std::string> ops() const
    {
        std::vector<std::string> out;
        for (const auto& c : port.log)
            out.push_back(c.op);
        return out;
    }
};

} // namespace

class TestRscom : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openAppliesSettingsThenTimeouts()
    {
        Fixture f;
        QVERIFY(f.com.portOpen("COM2:9600,N,8,1"));
        QCOMPARE(f.com.handle(), Rscom::Handle::Open);
        QCOMPARE(f.ops(), (std::vector<std::string> {"open", "configure", "timeouts"}));
        QCOMPARE(f.port.log[0].text, std::string("/dev/ttyUSB0"));
        QCOMPARE(f.port.log[1].arg, 9600);
        QCOMPARE(f.port.log[2].arg, 300);
        QVERIFY(!f.port.dtr && !f.port.rts);
        QVERIFY(f.com.lastOpenError().empty());
    }

    void failedOpenLeavesEveryRoutineWithoutEffect_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("deviceMissing");
        QTest::addColumn<int>("refusedBaud");
        QTest::newRow("device missing") << "COM2:9600,N,8,1" << true << 0;
        QTest::newRow("port 0") << "COM0:9600,N,8,1" << false << 0;
        QTest::newRow("no colon") << "COM2-9600" << false << 0;
        QTest::newRow("speed text is no rate") << "COM2:fast,N,8,1" << false << 0;
        QTest::newRow("rate the device refuses") << "COM2:12345,N,8,1" << false << 12345;
    }
    void failedOpenLeavesEveryRoutineWithoutEffect()
    {
        QFETCH(QString, mode);
        QFETCH(bool, deviceMissing);
        QFETCH(int, refusedBaud);
        Fixture f;
        if (deviceMissing)
            f.port.missing.insert("/dev/ttyUSB0");
        f.port.refusedBauds.insert(refusedBaud);

        QVERIFY(!f.com.portOpen(mode.toStdString()));
        QCOMPARE(f.com.handle(), Rscom::Handle::Invalid);
        QVERIFY(!f.com.lastOpenError().empty());
        // A port that opened but took no settings is released, not left half-configured.
        QVERIFY(!f.port.lineOpen);

        f.port.clearLog();
        f.port.rx = {65};
        QVERIFY(!f.com.portWriteByte(65));
        QCOMPARE(f.com.portReadByte(), -1);
        QCOMPARE(f.com.portPendingInput(), 0);
        QVERIFY(!f.com.setDtr(true));
        QVERIFY(!f.com.setRts(true));
        QVERIFY(!f.com.setTxd(true));
        QVERIFY(!f.com.portSetTimeouts(2));
        f.com.portPurge();
        QVERIFY(!f.com.cts());
        QVERIFY(f.port.log.empty());
    }

    void reopenReleasesTheHeldPortFirst()
    {
        Fixture f;
        f.com.portOpen("COM2:9600,N,8,1");
        f.port.clearLog();
        QVERIFY(f.com.portOpen("COM2:19200,N,8,1"));
        QCOMPARE(f.ops(), (std::vector<std::string> {"close", "open", "configure", "timeouts"}));
        QCOMPARE(f.port.log[2].arg, 19200);
    }

    void closeIsHarmlessWhenNothingIsOpen()
    {
        Fixture f;
        f.com.portClose();
        f.com.portClose();
        QCOMPARE(f.com.handle(), Rscom::Handle::None);
        f.com.portOpen("COM2:9600,N,8,1");
        f.com.portClose();
        QCOMPARE(f.com.handle(), Rscom::Handle::None);
        QCOMPARE(f.com.portReadByte(), -1);
    }

    void onlyTheLowByteIsSentAndAnyNonZeroFlagIsOn()
    {
        Fixture f;
        f.com.portOpen("COM2:9600,N,8,1");
        f.com.portWriteByte(321);
        f.com.portWriteByte(-1);
        QCOMPARE(f.port.args("write"), (std::vector<int> {65, 255}));
        f.com.setTxd(2);
        f.com.setRts(-1);
        f.com.setDtr(false);
        QVERIFY(f.port.brk && f.port.rts && !f.port.dtr);
    }

    void readTimeOutIsTheConstantPlusOne()
    {
        Fixture f;
        f.com.portOpen("COM2:9600,N,8,1");
        f.com.clockStart();
        QCOMPARE(f.com.portReadByte(), -1);
        QCOMPARE(f.com.clockMillis(), 301.0);
        f.com.portSetTimeouts(2);
        QCOMPARE(f.com.portReadByte(), -1);
        QCOMPARE(f.com.clockMillis(), 304.0);
    }

    void shortReadWaitsWholeMillisecondsWithinTheTimeOut_data()
    {
        QTest::addColumn<int>("constant");
        QTest::addColumn<double>("within");
        QTest::addColumn<double>("waited");
        QTest::newRow("a byte and 2 ms at 9600 baud, rounded up") << 300 << 10.0 / 9.6 + 2 << 4.0;
        QTest::newRow("whole milliseconds stay") << 300 << 5.0 << 5.0;
        QTest::newRow("less than the port can wait") << 300 << 0.2 << 1.0;
        QTest::newRow("never beyond the read time-out") << 2 << 10.0 << 3.0;
    }
    void shortReadWaitsWholeMillisecondsWithinTheTimeOut()
    {
        QFETCH(int, constant);
        QFETCH(double, within);
        QFETCH(double, waited);
        Fixture f;
        f.com.portOpen("COM2:9600,N,8,1");
        f.com.portSetTimeouts(constant);
        f.com.clockStart();
        QCOMPARE(f.com.portReadByteWithin(within), -1);
        QCOMPARE(f.com.clockMillis(), waited);
        // The time-out the caller set holds for the next read.
        QCOMPARE(f.port.timeoutConstant, constant);
        QCOMPARE(f.com.readTimeoutMillis(), constant + 1.0);
        f.port.rx = {42};
        QCOMPARE(f.com.portReadByteWithin(within), 42);
    }

    void frameIsEveryBitOfOneByte_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("ms");
        QTest::newRow("9600,N,8,1: 10 bits") << "COM2:9600,N,8,1" << 10 / 9.6;
        QTest::newRow("300,E,7,2: 11 bits") << "COM2:300,E,7,2" << 11 / 0.3;
        QTest::newRow("115200,N,8,1") << "COM2:115200,N,8,1" << 10 / 115.2;
    }
    void frameIsEveryBitOfOneByte()
    {
        QFETCH(QString, mode);
        QFETCH(double, ms);
        Fixture f;
        QVERIFY(f.com.portOpen(mode.toStdString()));
        QCOMPARE(f.com.frameMillis(), ms);
    }
};

QTEST_APPLESS_MAIN(TestRscom)
#include "test_rscom.moc"
