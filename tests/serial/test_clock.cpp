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
        clock.clockStart();
        for (int i = 0; i < 200; ++i) {
            const double t0 = clock.clockMillis();
            clock.waitMillis(ms);
            QVERIFY(clock.clockMillis() >= t0 + ms);
        }
    }

    void readingsAreMonotonicAndFine()
    {
        SystemClock clock;
        const double before = clock.now();
        clock.clockStart();
        // clockStart sets zero: no more has passed since than since a moment before it.
        const double sinceStart = clock.clockMillis();
        QVERIFY(sinceStart >= 0);
        QVERIFY(sinceStart <= clock.now() - before);
        QVERIFY(clock.millisPerTick() <= 0.001); // a microsecond or better
        double last = clock.clockMillis();
        double smallestStep = 1e9;
        for (int i = 0; i < 100000; ++i) {
            const double now = clock.clockMillis();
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
        clock.clockStart();
        clock.waitMillis(0.15);
        clock.waitMillis(-3);
        clock.sleepMillis(500);
        QCOMPARE(clock.clockMillis(), 500.15);
        clock.waitUntil(clock.now() - 10); // the past: no time runs backwards
        QCOMPARE(clock.clockMillis(), 500.15);
        QCOMPARE(clock.pauses().size(), std::size_t {3});
        QCOMPARE(clock.pauses()[2], (TestClock::Pause {TestClock::Pause::Sleep, 500}));
        clock.clockStart();
        QCOMPARE(clock.clockMillis(), 0.0);
    }
};

QTEST_APPLESS_MAIN(TestClockTests)
#include "test_clock.moc"
