// The bit-banged link and the programming operations on the recording double: the line
// calls in order and time, the bytes a chip would take from them, and every wait.

#include "tests/isp/recbench.h"

#include <QTest>

#include <functional>

using namespace korvalin;
using korvalin::test::bytesOnWire;
using korvalin::test::LineCall;
using korvalin::test::RecBench;

namespace {

// One line call reduced to its time in milliseconds, its operation name and its argument, so whole
// logs can be compared as values.
struct Step {
    double t;
    std::string op;
    int arg;
};

std::vector<Step> steps(const std::vector<LineCall>& log)
{
    std::vector<Step> out;
    for (const auto& c : log)
        out.push_back({c.t, c.op, c.arg});
    return out;
}

// Line calls compared with their times to a microsecond.
void compareSteps(const std::vector<Step>& actual, const std::vector<Step>& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Labels each failure with its step index, so a mismatch in a long log points at the call
        // that differs.
        const auto where = QByteArray("step ") + QByteArray::number(qulonglong(i));
        QVERIFY2(actual[i].op == expected[i].op, where + " " + QByteArray(actual[i].op.c_str()));
        QVERIFY2(actual[i].arg == expected[i].arg, where + " " + QByteArray(actual[i].op.c_str()));
        QVERIFY2(std::abs(actual[i].t - expected[i].t) < 1e-6,
            where + " at " + QByteArray::number(actual[i].t) + ", expected " + QByteArray::number(expected[i].t));
    }
}

using Operation = std::function<void(Isp&)>;

} // namespace

// Registering both types lets them serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Step)

class TestIsp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transferDrivesEachBitAndSamplesCtsWhileSckIsHigh()
    {
        RecBench b;
        b.isp.ispTransfer(0xAC);
        // 1, 0, 1, 0, 1, 1, 0, 0: RTS cleared for a one, asserted for a zero.
        std::vector<Step> expected;
        // 0xAC is 1010 1100; each one bit clears RTS (0) and each zero bit asserts it (1), most
        // significant bit first.
        const int rts[8] = {0, 1, 0, 1, 0, 0, 1, 1};
        for (int i = 0; i < 8; ++i) {
            const double t = 0.7 * i;
            expected.push_back({t, "rts", rts[i]});
            expected.push_back({t + 0.15, "txd", 0}); // SCK rises: the chip takes MOSI
            expected.push_back({t + 0.3, "cts", 0});
            expected.push_back({t + 0.3, "txd", 1}); // SCK falls: the chip shifts out
        }
        compareSteps(steps(b.port.log), expected);
        // Eight bits of 0.15 + 0.15 + 0.2 + 0.2 = 0.7 ms each make 5.6 ms, and the 0.22 ms tail
        // after the last bit brings the total to 5.82.
        QCOMPARE(b.clock.clockMillis(), 5.82);
        QVERIFY(b.port.brk); // the clock is left low
        const std::vector<TestClock::Pause> bit = {{TestClock::Pause::Wait, 0.15}, {TestClock::Pause::Wait, 0.15},
            {TestClock::Pause::Wait, 0.2}, {TestClock::Pause::Wait, 0.2}};
        QCOMPARE(std::vector<TestClock::Pause>(b.clock.pauses().begin(), b.clock.pauses().begin() + 4), bit);
        QCOMPARE(b.clock.pauses().back(), (TestClock::Pause {TestClock::Pause::Wait, 0.22}));
    }

    void sendDrivesEachBitWithoutReading()
    {
        RecBench b;
        // A preset reply shows that a send-only byte reads nothing and leaves ispReply as it was.
        b.isp.ispReply = 0x5A;
        b.isp.ispSend(0xAC);
        std::vector<Step> expected;
        const int rts[8] = {0, 1, 0, 1, 0, 0, 1, 1};
        for (int i = 0; i < 8; ++i) {
            const double t = 0.55 * i;
            expected.push_back({t, "rts", rts[i]});
            expected.push_back({t + 0.15, "txd", 0});
            expected.push_back({t + 0.3, "txd", 1});
        }
        compareSteps(steps(b.port.log), expected);
        // Eight bits of 0.55 ms each give 4.4 ms.
        QCOMPARE(b.clock.clockMillis(), 4.4); // no tail after the last bit
        QCOMPARE(b.clock.pauses().back(), (TestClock::Pause {TestClock::Pause::Wait, 0.1}));
        QCOMPARE(b.isp.ispReply, 0x5A);
        QVERIFY(b.port.brk);
    }

    void dataLineHoldsForConstantBytes_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("rts");
        QTest::newRow("0x00 keeps PB0 low") << 0x00 << 1;
        // 0xFF clears RTS on every bit and 0x00 asserts it on every bit, so the data line never
        // changes within either byte.
        QTest::newRow("0xFF keeps PB0 high") << 0xFF << 0;
    }
    void dataLineHoldsForConstantBytes()
    {
        QFETCH(int, value);
        QFETCH(int, rts);
        RecBench b;
        b.isp.ispTransfer(static_cast<std::uint8_t>(value));
        QCOMPARE(b.port.args("rts"), std::vector<int>(8, rts));
    }

    void transferShiftsCtsInMostSignificantFirst_data()
    {
        QTest::addColumn<std::vector<int>>("cts");
        QTest::addColumn<int>("reply");
        QTest::newRow("CTS off throughout") << std::vector<int>(8, 0) << 255;
        QTest::newRow("CTS on throughout") << std::vector<int>(8, 1) << 0;
        // CTS off reads as a one: off only at the first sample sets just the top bit, 0x80, and
        // off only at the last sets just 0x01.
        QTest::newRow("CTS off at the first sample only") << std::vector<int> {0, 1, 1, 1, 1, 1, 1, 1} << 0x80;
        QTest::newRow("CTS off at the last sample only") << std::vector<int> {1, 1, 1, 1, 1, 1, 1, 0} << 0x01;
    }
    void transferShiftsCtsInMostSignificantFirst()
    {
        QFETCH(std::vector<int>, cts);
        QFETCH(int, reply);
        RecBench b;
        b.isp.ispTransfer(0x00);
        QCOMPARE(b.isp.ispReply, 0xFF); // no script: CTS reads off
        std::size_t i = 0;
        // The source is called once per sample in order; at() throws if a byte took more than
        // eight samples.
        b.port.ctsSource = [&] { return cts.at(i++); };
        b.isp.ispTransfer(0x00);
        QCOMPARE(b.isp.ispReply, reply); // nothing carried over from the byte before
    }

    void operationsSendTheirBytes_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<std::vector<int>>("bytes");
        QTest::newRow("enterProgramming")
            << Operation([](Isp& i) { i.enterProgramming(); }) << std::vector<int> {0xAC, 0x53, 0x00};
        QTest::newRow("completeEnable") << Operation([](Isp& i) { i.completeEnable(); }) << std::vector<int> {0x00};
        QTest::newRow("chipErase") << Operation([](Isp& i) { i.chipErase(); })
                                   << std::vector<int> {0xAC, 0x80, 0x00, 0x00};
        QTest::newRow("writeFuses(0xDF, 0x62, 0xFE)")
            << Operation([](Isp& i) { i.writeFuses(0xDF, 0x62, 0xFE); })
            << std::vector<int> {0xAC, 0xA8, 0xDF, 0xDF, 0xAC, 0xA0, 0x62, 0x62, 0xAC, 0xA4, 0xFE, 0xFE};
        QTest::newRow("loadPageWord(31)") << Operation([](Isp& i) { i.loadPageWord(31, 0x12, 0x34); })
                                          << std::vector<int> {0x40, 0x00, 0x1F, 0x12, 0x48, 0x00, 0x1F, 0x34};
        // 0x123 keeps only its low byte 0x23 in both instructions; the index bits above eight are
        // dropped.
        QTest::newRow("loadPageWord(0x123): low eight bits of the index")
            << Operation([](Isp& i) { i.loadPageWord(0x123, 0x00, 0xFF); })
            << std::vector<int> {0x40, 0x00, 0x23, 0x00, 0x48, 0x00, 0x23, 0xFF};
        const std::initializer_list<std::tuple<int, int, int>> pages
            = {{0, 0x00, 0x00}, {1, 0x00, 0x20}, {8, 0x01, 0x00}, {127, 0x0F, 0xE0}};
        for (const auto& [page, hi, lo] : pages)
            QTest::addRow("writePage, page %d", page) << Operation([page = page](Isp& i) { i.writePage(page * 32); })
                                                      << std::vector<int> {0x4C, hi, lo, 0x00};
    }
    void operationsSendTheirBytes()
    {
        QFETCH(Operation, operation);
        QFETCH(std::vector<int>, bytes);
        RecBench b;
        // Answering the third byte with 0x53 lets enterProgramming see its echo; the other rows
        // ignore that reply.
        b.answer({{2, 0x53}});
        operation(b.isp);
        QCOMPARE(bytesOnWire(b.port.log), bytes);
    }

    // The waits of each operation: the sum is its minimum time, and the waits outside the
    // bytes are where the chip gets its time.
    void operationWaits_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<double>("total");
        QTest::addColumn<std::vector<double>>("outsideBytes");
        QTest::newRow("enterProgramming")
            << Operation([](Isp& i) { i.enterProgramming(); }) << 127.46 << std::vector<double> {10, 50, 50};
        QTest::newRow("completeEnable") << Operation([](Isp& i) { i.completeEnable(); }) << 15.82
                                        << std::vector<double> {10};
        QTest::newRow("chipErase") << Operation([](Isp& i) { i.chipErase(); }) << 33.28 << std::vector<double> {10};
        QTest::newRow("writeFuses") << Operation([](Isp& i) { i.writeFuses(0xD6, 0xE2, 0xFE); }) << 99.84
                                    << std::vector<double> {10, 10, 10};
        QTest::newRow("loadPageWord") << Operation([](Isp& i) { i.loadPageWord(0, 1, 2); }) << 35.2
                                      << std::vector<double> {};
        QTest::newRow("writePage") << Operation([](Isp& i) { i.writePage(32); }) << 42.6 << std::vector<double> {5, 20};
        // Worked total: 32 page words at 35.2 ms (eight bytes of 4.4 ms each) come to 1126.4 ms,
        // and writePage adds 42.6, giving 1169.0.
        QTest::newRow("one page of 32 words") << Operation([](Isp& i) {
            for (int j = 0; j < 32; ++j)
                i.loadPageWord(j, 0x00, 0x00);
            i.writePage(0);
        }) << 1169.0 << std::vector<double> {5, 20};
        QTest::newRow("leaveProgramming(true)")
            << Operation([](Isp& i) { i.leaveProgramming(true); }) << 500.0 << std::vector<double> {500};
        QTest::newRow("leaveProgramming(false)")
            << Operation([](Isp& i) { i.leaveProgramming(false); }) << 0.0 << std::vector<double> {};
    }
    void operationWaits()
    {
        QFETCH(Operation, operation);
        QFETCH(double, total);
        QFETCH(std::vector<double>, outsideBytes);
        RecBench b;
        operation(b.isp);
        // The pauses must add up to the expected minimum time, within 1e-9 ms.
        QVERIFY2(std::abs(b.waited() - total) < 1e-9, QByteArray::number(b.waited(), 'f', 6));
        QVERIFY(std::abs(b.clock.clockMillis() - total) < 1e-9); // nothing else takes time
        std::vector<double> outside;
        for (const auto& p : b.clock.pauses())
            if (p.ms >= 1)
                outside.push_back(p.ms);
        QCOMPARE(outside, outsideBytes);
        for (const auto& p : b.clock.pauses())
            QCOMPARE(p.kind, TestClock::Pause::Wait); // busy waits only, never a sleep
    }

    void enterProgrammingPulsesResetWithTheClockLow()
    {
        RecBench b;
        b.isp.enterProgramming();
        auto start = steps(b.port.log);
        // Only the first six calls are the reset pulse; the Programming Enable bytes follow them.
        start.resize(6);
        compareSteps(
            start, {{0, "txd", 1}, {0, "rts", 1}, {0, "dtr", 1}, {10, "dtr", 0}, {60, "dtr", 1}, {110, "rts", 0}});
        QVERIFY(b.port.dtr); // left in reset
    }

    void enterProgrammingChecksTheEcho_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("entered");
        QTest::newRow("0x53") << 0x53 << true;
        QTest::newRow("0x52, one bit off") << 0x52 << false;
        QTest::newRow("0xA6, one bit late") << 0xA6 << false;
        QTest::newRow("no chip, CTS off: 0xFF") << 0xFF << false;
        QTest::newRow("CTS stuck on: 0x00") << 0x00 << false;
    }
    void enterProgrammingChecksTheEcho()
    {
        QFETCH(int, reply);
        QFETCH(bool, entered);
        RecBench b;
        // Each of the three bytes gets its own reply, and only the third decides whether
        // programming was entered.
        b.answer({{0, 0x53}, {1, 0x53}, {2, static_cast<std::uint8_t>(reply)}});
        QCOMPARE(b.isp.enterProgramming(), entered);
        // ispReply holds the reply to the last byte sent, whichever way the check went.
        QCOMPARE(b.isp.ispReply, reply);
    }

    void writeFusesReportsTheHighFuseEchoButWritesAll_data()
    {
        QTest::addColumn<int>("echo");
        QTest::addColumn<bool>("ok");
        QTest::newRow("0xA8") << 0xA8 << true;
        QTest::newRow("0x00") << 0x00 << false;
    }
    void writeFusesReportsTheHighFuseEchoButWritesAll()
    {
        QFETCH(int, echo);
        QFETCH(bool, ok);
        RecBench b;
        // Byte 3 of the high-fuse write is answered with `echo`; the others with their
        // neighbours, so that only the checked echo decides.
        b.answer({{2, static_cast<std::uint8_t>(echo)}, {6, 0xA8}, {10, 0xA4}});
        QCOMPARE(b.isp.writeFuses(0xD6, 0xE2, 0xFE), ok);
        QCOMPARE(bytesOnWire(b.port.log),
            (std::vector<int> {0xAC, 0xA8, 0xD6, 0xD6, 0xAC, 0xA0, 0xE2, 0xE2, 0xAC, 0xA4, 0xFE, 0xFE}));
    }

    void leaveProgrammingReleasesTheLines_data()
    {
        QTest::addColumn<bool>("holdReset");
        QTest::addColumn<std::vector<Step>>("expected");
        QTest::newRow("start at once") << false << std::vector<Step> {{0, "txd", 0}, {0, "rts", 0}, {0, "dtr", 0}};
        QTest::newRow("hold reset 500 ms, then purge")
            << true
            << std::vector<Step> {{0, "dtr", 1}, {0, "txd", 0}, {0, "rts", 0}, {500, "purge", 0}, {500, "dtr", 0}};
    }
    void leaveProgrammingReleasesTheLines()
    {
        QFETCH(bool, holdReset);
        QFETCH(std::vector<Step>, expected);
        RecBench b;
        // Entering programming first puts the lines in the held state that leaveProgramming has to
        // release.
        b.isp.enterProgramming();
        b.port.clearLog();
        // Clearing the log and restarting the clock makes the expected times count from the call
        // to leaveProgramming.
        b.clock.clockStart();
        b.isp.leaveProgramming(holdReset);
        compareSteps(steps(b.port.log), expected);
        QVERIFY(!b.port.dtr && !b.port.rts && !b.port.brk);
    }
};

QTEST_MAIN(TestIsp)
#include "test_isp.moc"
