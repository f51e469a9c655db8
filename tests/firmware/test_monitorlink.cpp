#include "firmware/monitorlink.h"
#include "serial/rscom.h"
#include "tests/firmware/linetrace.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <map>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The link on the recording double, with a stand-in for the firmware at the far end of the
// line: it takes each command one byte time (10 bits at the line's speed) after it was
// written, one at a time; its reply becomes readable after the firmware's own delay, and
// each further byte of it one byte time later, as the wire carries them.
struct Fixture {
    // From command written to reply readable at 9600 baud: 1.04 + 1.1 ms, as measured.
    static constexpr double FirmwareDelay = 1.1;

    explicit Fixture(int timeoutConstant = 300)
    {
        com.portOpen("COM1:9600,N,8,1");
        com.portSetTimeouts(timeoutConstant);
        port.clearLog();
        clock.clockStart();
        port.onWrite = [this](std::uint8_t command) { reply(command); };
    }
    // bytes: -1 for one the firmware never sends; stalls: extra time before byte k.
    void answer(int command, std::vector<int> bytes, double delayMs = FirmwareDelay, std::map<int, double> stalls = {})
    {
        replies[command] = {std::move(bytes), delayMs, std::move(stalls)};
    }
    void reply(int command)
    {
        const double frame = com.frameMillis();
        const double taken = std::max(clock.now() + frame, firmwareFree);
        firmwareFree = taken;
        const auto it = replies.find(command);
        if (it == replies.end())
            return;
        const auto& [bytes, delay, stalls] = it->second;
        double t = taken + delay;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (k > 0)
                t += frame;
            if (auto s = stalls.find(int(k)); s != stalls.end())
                t += s->second;
            if (bytes[k] >= 0)
                port.incoming.push_back({t, bytes[k]});
        }
        firmwareFree = t;
    }
    // The calls of one kind of the log, in order: "write 32", "read 24", "purge".
    QStringList ops() const
    {
        QStringList out;
        for (const auto& t : Trace(port))
            out << t.section(QLatin1Char(' '), 0, -2).trimmed();
        return out;
    }

    struct Reply {
        std::vector<int> bytes;
        double delay;
        std::map<int, double> stalls;
    };
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    MonitorLink link {com};
    std::map<int, Reply> replies;
    double firmwareFree = 0;
};

std::vector<int> Ramp(int n)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = i % 256;
    return v;
}

// 361 samples, 52 us each, before the firmware sends the first.
constexpr double SamplingMs = 19;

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
        QCOMPARE(f.clock.clockMillis(), exchange == 2 ? 10.0 : 5.0 * trace.size());
    }

    void pollReadsPinbAtOnceAndTheAnalogValues2msOn()
    {
        Fixture f;
        f.answer(32, {24});
        f.answer(48, {128});
        f.answer(49, {255});
        f.port.rx = {7}; // left over from an earlier exchange
        f.clock.recordPauses(true);
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {24, 128, 255}));
        QCOMPARE(
            f.ops(), (QStringList {"purge", "write 32", "read 24", "write 48", "read 128", "write 49", "read 255"}));
        // No pause between 32 and its read; 2 ms after 48, between the two, after 49.
        const auto wait2 = TestClock::Pause {TestClock::Pause::Wait, 2};
        QCOMPARE(f.clock.pauses(), (std::vector<TestClock::Pause> {wait2, wait2, wait2}));
    }

    // Each reply comes 2.1 ms after its command, just after the 2 ms wait: a read after a
    // time-out must still wait for it, or it turns up under the next label.
    void missingReplyLeavesTheOthersUnderTheirLabels_data()
    {
        QTest::addColumn<int>("timeoutConstant");
        QTest::addColumn<QList<int>>("replies"); // PINB, ADC2, ADC3; -1: never comes
        QTest::addColumn<double>("delayMs"); // from command taken to reply readable
        const double d = Fixture::FirmwareDelay;
        QTest::newRow("PINB missing, 301 ms time-out") << 300 << QList<int> {-1, 51, 128} << d;
        QTest::newRow("PINB missing, 3 ms time-out") << 2 << QList<int> {-1, 51, 128} << d;
        QTest::newRow("ADC2 missing, 301 ms time-out") << 300 << QList<int> {24, -1, 128} << d;
        QTest::newRow("ADC2 missing, 3 ms time-out") << 2 << QList<int> {24, -1, 128} << d;
        QTest::newRow("ADC3 missing") << 300 << QList<int> {24, 51, -1} << d;
        QTest::newRow("PINB and ADC2 missing") << 300 << QList<int> {-1, -1, 128} << d;
        // Behind a USB adapter's latency timer (16 ms by default) a reply comes late but
        // well within the time-out.
        QTest::newRow("PINB missing, replies after 8 ms") << 300 << QList<int> {-1, 51, 128} << 8.0;
        QTest::newRow("PINB missing, replies after 16 ms") << 300 << QList<int> {-1, 51, 128} << 16.0;
        QTest::newRow("ADC2 missing, replies after 8 ms") << 300 << QList<int> {24, -1, 128} << 8.0;
        QTest::newRow("ADC2 missing, replies after 16 ms") << 300 << QList<int> {24, -1, 128} << 16.0;
        QTest::newRow("PINB and ADC2 missing, reply after 16 ms") << 300 << QList<int> {-1, -1, 128} << 16.0;
    }
    void missingReplyLeavesTheOthersUnderTheirLabels()
    {
        QFETCH(int, timeoutConstant);
        QFETCH(QList<int>, replies);
        QFETCH(double, delayMs);
        Fixture f(timeoutConstant);
        const int commands[] = {32, 48, 49};
        for (int i = 0; i < 3; ++i)
            f.answer(commands[i], {replies[i]}, delayMs);
        auto orZero = [](int v) { return std::max(v, 0); };
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {orZero(replies[0]), orZero(replies[1]), orZero(replies[2])}));
        QCOMPARE(Written(f.port), (std::vector<int> {32, 48, 49}));

        // Nothing of it is left to shift the next poll, a timer tick later.
        f.clock.advance(1000);
        f.answer(32, {25});
        f.answer(48, {52});
        f.answer(49, {129});
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {25, 52, 129}));
    }

    void lateReplyShiftsThePollUntilTheNextPurge()
    {
        Fixture f;
        f.answer(32, {24}, 302); // PINB comes just after its read gave up
        f.answer(48, {100});
        f.answer(49, {200});
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {0, 24, 100}));
        f.clock.advance(1000);
        f.answer(32, {25});
        QCOMPARE(f.link.poll(), (MonitorLink::Inputs {25, 100, 200}));
    }

    // A kit that answers nothing blocks the window for one full time-out per exchange and a
    // few short reads: after the time-out each read waits a byte (1.04 ms) and 20 ms, which
    // the port rounds up to 22 ms, or the 3 ms time-out where that is shorter.
    void silentKitStaysFast_data()
    {
        QTest::addColumn<int>("exchange");
        QTest::addColumn<int>("timeoutConstant");
        QTest::addColumn<double>("duration");
        QTest::newRow("poll, 301 ms") << 0 << 300 << 301 + 2 * 22.0 + 6;
        QTest::newRow("poll, 3 ms") << 0 << 2 << 3 * 3.0 + 6;
        QTest::newRow("1 Kanal, 301 ms") << 1 << 300 << 200 + 301 + 4 * 22.0;
        QTest::newRow("1 Kanal, 3 ms") << 1 << 2 << 200 + 5 * 3.0;
        QTest::newRow("2 Kanäle, 301 ms") << 2 << 300 << 120 + 301 + 4 * 22.0;
        QTest::newRow("2 Kanäle, 3 ms") << 2 << 2 << 120 + 5 * 3.0;
    }
    void silentKitStaysFast()
    {
        QFETCH(int, exchange);
        QFETCH(int, timeoutConstant);
        QFETCH(double, duration);
        Fixture f(timeoutConstant);
        if (exchange == 0) {
            QCOMPARE(f.link.poll(), (MonitorLink::Inputs {0, 0, 0}));
        } else if (exchange == 1) {
            int got = 0;
            f.link.captureOneChannel([&got](int, int sample) { got += sample == -1; });
            QCOMPARE(got, MonitorLink::OneChannelSamples);
        } else {
            const auto b = f.link.captureTwoChannels();
            QVERIFY(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 255; }));
        }
        QCOMPARE(f.clock.clockMillis(), duration);
        // Every read is still made.
        const int reads[] = {3, MonitorLink::OneChannelSamples, MonitorLink::TwoChannelBytes};
        QCOMPARE(int(f.port.calls("read").size() + f.port.calls("pending").size()), reads[exchange]);
    }

    void oneChannelTakesEveryByteThatCame_data()
    {
        QTest::addColumn<QList<int>>("reply"); // -1: a byte the firmware never sends
        QTest::addColumn<QList<int>>("samples");
        const auto ramp = Ramp(361);
        QList<int> whole(ramp.begin(), ramp.end());
        auto withGap = whole;
        withGap[100] = -1;
        auto shifted = whole;
        shifted.remove(100);
        shifted.push_back(-1);
        const QList<int> shortReply = whole.mid(0, 300);
        auto shortSamples = shortReply;
        shortSamples.resize(361, -1);
        QTest::newRow("whole reply") << whole << whole;
        // The later bytes move up by one; the last read finds none.
        QTest::newRow("byte never sent") << withGap << shifted;
        QTest::newRow("reply cut short") << shortReply << shortSamples;
    }
    void oneChannelTakesEveryByteThatCame()
    {
        QFETCH(QList<int>, reply);
        QFETCH(QList<int>, samples);
        Fixture f;
        f.answer(100, std::vector<int>(reply.begin(), reply.end()), SamplingMs);
        QList<int> got;
        f.link.captureOneChannel([&](int index, int sample) {
            QCOMPARE(qsizetype(index), got.size());
            got.push_back(sample);
        });
        QCOMPARE(got, samples);
        QCOMPARE(f.ops().mid(0, 2), (QStringList {"purge", "write 100"}));
        QCOMPARE(f.port.calls("read").front().t, 200.0);
    }

    // The firmware stalls before sending byte 200; the reads that miss it lose those
    // samples and go on with the bytes that follow.
    void oneChannelStallLosesOnlyTheSamplesAroundIt_data()
    {
        QTest::addColumn<int>("timeoutConstant");
        QTest::addColumn<double>("stallMs");
        QTest::addColumn<int>("lost");
        QTest::newRow("10 ms, 301 ms time-out: within one read") << 300 << 10.0 << 0;
        QTest::newRow("10 ms, 3 ms time-out: three reads miss") << 2 << 10.0 << 3;
        QTest::newRow("2 ms, 3 ms time-out: one read misses") << 2 << 2.0 << 1;
    }
    void oneChannelStallLosesOnlyTheSamplesAroundIt()
    {
        QFETCH(int, timeoutConstant);
        QFETCH(double, stallMs);
        QFETCH(int, lost);
        Fixture f(timeoutConstant);
        const auto reply = Ramp(361);
        f.answer(100, reply, SamplingMs, {{200, stallMs}});
        std::vector<int> got;
        f.link.captureOneChannel([&got](int, int sample) { got.push_back(sample); });
        auto expected = reply;
        expected.insert(expected.begin() + 200, static_cast<std::size_t>(lost), -1);
        expected.resize(361);
        QCOMPARE(got, expected);
    }

    void twoChannelsKeepMissingBytesAs255()
    {
        Fixture f;
        f.answer(101, {0, 1, 2}, SamplingMs);
        const auto b = f.link.captureTwoChannels();
        QCOMPARE(int(b[0]), 0);
        QCOMPARE(int(b[2]), 2);
        QVERIFY(std::all_of(b.begin() + 3, b.end(), [](std::uint8_t v) { return v == 255; }));
        QCOMPARE(f.ops().mid(0, 3), (QStringList {"purge", "write 101", "read 0"}));
        QCOMPARE(f.port.calls("read").front().t, 120.0);
        // The next exchange waits the full time-out again.
        f.answer(32, {7}, 250);
        QCOMPARE(f.link.poll().pinb, 7);
    }
};

QTEST_MAIN(TestMonitorLink)
#include "test_monitorlink.moc"
