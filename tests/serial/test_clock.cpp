#include "serial/clock.h"

#include <QTest>

using namespace korvalin;

// The real clock's guarantees: waits never return early, readings never go backwards.
// How much a wait overshoots is measured in bench/, not asserted here.
class TestClockTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void waitsNeverReturnEarly_data()
    {
        QTest::addColumn<double>("ms");
        QTest::newRow("0.1 ms") << 0.1;
        QTest::newRow("0.22 ms") << 0.22;
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -5.0;
    }
    void waitsNeverReturnEarly()
    {
        QFETCH(double, ms);
        SystemClock clock;
        clock.ClockStart();
        for (int i = 0; i < 200; ++i) {
            const double t0 = clock.ClockMillis();
            clock.WaitMillis(ms);
            QVERIFY(clock.ClockMillis() >= t0 + ms);
        }
    }

    void readingsAreMonotonicAndFine()
    {
        SystemClock clock;
        QCOMPARE(clock.millisPerTick(), 0.000838); // before ClockStart
        clock.ClockStart();
        QVERIFY(clock.millisPerTick() <= 0.001); // a microsecond or better
        QVERIFY(clock.ClockMillis() < 50.0);
        double last = clock.ClockMillis();
        double smallestStep = 1e9;
        for (int i = 0; i < 100000; ++i) {
            const double now = clock.ClockMillis();
            QVERIFY(now >= last);
            if (now > last)
                smallestStep = std::min(smallestStep, now - last);
            last = now;
        }
        QVERIFY(smallestStep < 0.01); // resolves well below the 0.1 ms half-periods
    }

    void testClockAdvancesOnlyWhenAskedAndExactly()
    {
        TestClock clock;
        clock.recordPauses(true);
        clock.ClockStart();
        clock.WaitMillis(0.15);
        clock.WaitMillis(-3);
        clock.SleepMillis(500);
        QCOMPARE(clock.ClockMillis(), 500.15);
        clock.WaitUntil(clock.Now() - 10); // the past: no time runs backwards
        QCOMPARE(clock.ClockMillis(), 500.15);
        QCOMPARE(clock.pauses().size(), std::size_t {3});
        QCOMPARE(clock.pauses()[2], (TestClock::Pause {TestClock::Pause::Sleep, 500}));
        clock.ClockStart();
        QCOMPARE(clock.ClockMillis(), 0.0);
    }
};

QTEST_APPLESS_MAIN(TestClockTests)
#include "test_clock.moc"
