#include "firmware/monitorlink.h"
#include "serial/rscom.h"
#include "tests/firmware/linetrace.h"

#include <QTest>

#include <algorithm>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The link on the recording double; replies are queued when their command goes out, after
// the purge that starts every poll and capture.
struct Fixture {
    Fixture()
    {
        com.PortOpen("COM1:9600,N,8,1");
        port.clearLog();
        clock.ClockStart();
    }
    void answer(int command, std::vector<int> reply)
    {
        replies[command] = std::move(reply);
        port.onWrite = [this](std::uint8_t b) {
            if (auto it = replies.find(b); it != replies.end())
                port.rx.insert(port.rx.end(), it->second.begin(), it->second.end());
        };
    }
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    MonitorLink link {com};
    std::map<int, std::vector<int>> replies;
};

} // namespace

class TestMonitorLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesWithTheirGaps_data()
    {
        QTest::addColumn<int>("exchange");
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("registers, DDRB first")
            << 0 << QStringList {"write 17 @0", "write 9 @5", "write 16 @10", "write 16 @15"};
        QTest::newRow("registers, PORTB first")
            << 1 << QStringList {"write 16 @0", "write 16 @5", "write 17 @10", "write 9 @15"};
        QTest::newRow("PWM start gives the timer 10 ms") << 2 << QStringList {"write 18 @0"};
        QTest::newRow("PWM value") << 3 << QStringList {"write 64 @0", "write 255 @5"};
    }
    void writesWithTheirGaps()
    {
        QFETCH(int, exchange);
        QFETCH(QStringList, trace);
        Fixture f;
        switch (exchange) {
        case 0: f.link.writeRegistersDdrbFirst(9, 16); break;
        case 1: f.link.writeRegistersPortbFirst(16, 9); break;
        case 2: f.link.startPwm(); break;
        case 3: f.link.writePwm(255); break;
        }
        QCOMPARE(Trace(f.port), trace);
        // The next exchange may start only after the last gap.
        QCOMPARE(f.clock.ClockMillis(), exchange == 2 ? 10.0 : 5.0 * trace.size());
    }

    void pollReadsPinbAtOnceAndTheAnalogValues2msOn()
    {
        Fixture f;
        f.answer(32, {24});
        f.answer(48, {128});
        f.answer(49, {255});
        f.port.rx = {7}; // left over from an earlier exchange
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {24, 128, 255}));
        QCOMPARE(Trace(f.port),
            (QStringList {
                "purge @0", "write 32 @0", "read 24 @0", "write 48 @0", "read 128 @2", "write 49 @4", "read 255 @6"}));
    }

    void pollWithMissingReplies_data()
    {
        QTest::addColumn<int>("timeoutConstant");
        QTest::addColumn<double>("duration");
        // Only the first missing reply is waited for; the exchange's gaps remain.
        QTest::newRow("port selection: one read of 301 ms") << 300 << 301.0 + 6;
        QTest::newRow("after a speed change: one read of 3 ms") << 2 << 3.0 + 6;
    }
    void pollWithMissingReplies()
    {
        QFETCH(int, timeoutConstant);
        QFETCH(double, duration);
        Fixture f;
        f.com.PortSetTimeouts(timeoutConstant);
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {0, 0, 0}));
        QCOMPARE(f.clock.ClockMillis(), duration);
        QCOMPARE(Written(f.port), (std::vector<int> {32, 48, 49}));

        // Without PINB the analog values that did arrive are still taken.
        f.answer(48, {51});
        f.answer(49, {128});
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {0, 51, 128}));
    }

    void lateReplyShiftsThePollUntilTheNextPurge()
    {
        Fixture f;
        f.answer(32, {-1, 24}); // PINB comes after its read gave up
        f.answer(48, {100});
        f.answer(49, {200});
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {0, 24, 100}));
        f.answer(32, {25});
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {25, 100, 200}));
    }

    void oneChannelTakesEveryByteThatCame_data()
    {
        QTest::addColumn<QList<int>>("reply"); // -1: a byte that never comes
        QTest::addColumn<QList<int>>("samples");
        QList<int> ramp(361);
        for (int i = 0; i < 361; ++i)
            ramp[i] = i % 256;
        auto withGap = ramp;
        withGap[100] = -1;
        const QList<int> shortReply = ramp.mid(0, 300);
        auto shortSamples = shortReply;
        shortSamples.resize(361, -1);
        QTest::newRow("whole reply") << ramp << ramp;
        QTest::newRow("byte lost in the middle") << withGap << withGap;
        QTest::newRow("reply cut short") << shortReply << shortSamples;
        QTest::newRow("kit silent") << QList<int> {} << QList<int>(361, -1);
    }
    void oneChannelTakesEveryByteThatCame()
    {
        QFETCH(QList<int>, reply);
        QFETCH(QList<int>, samples);
        Fixture f;
        f.answer(100, std::vector<int>(reply.begin(), reply.end()));
        QList<int> got;
        f.link.captureOneChannel([&](int index, int sample) {
            QCOMPARE(qsizetype(index), got.size());
            got.push_back(sample);
        });
        QCOMPARE(got, samples);
        const auto trace = Trace(f.port);
        QCOMPARE(trace.mid(0, 2), (QStringList {"purge @0", "write 100 @0"}));
        // At most one read waits out its time-out, however many bytes are missing.
        const bool missing = samples.contains(-1);
        QCOMPARE(f.clock.ClockMillis(), 200 + (missing ? 301.0 : 0.0));
    }

    void twoChannelsKeepMissingBytesAs255()
    {
        Fixture f;
        f.answer(101, {0, 1, 2});
        const auto b = f.link.captureTwoChannels();
        QCOMPARE(int(b[0]), 0);
        QCOMPARE(int(b[2]), 2);
        QVERIFY(std::all_of(b.begin() + 3, b.end(), [](std::uint8_t v) { return v == 255; }));
        const auto trace = Trace(f.port);
        QCOMPARE(trace.mid(0, 3), (QStringList {"purge @0", "write 101 @0", "read 0 @120"}));
        QCOMPARE(f.clock.ClockMillis(), 120 + 301.0);
        // The next exchange waits again.
        f.answer(32, {-1, 7});
        QCOMPARE(f.link.poll().pinb, 0);
        QCOMPARE(f.clock.ClockMillis(), 120 + 2 * 301.0 + 6);
    }
};

QTEST_MAIN(TestMonitorLink)
#include "test_monitorlink.moc"
