#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "virtualkit/virtualkit.h"

#include <QTest>

using namespace korvalin;

namespace {

// Records what reaches the board, and drives PB1 when told to.
struct Probe : KitDevice {
    std::vector<std::pair<double, KitPins>> edges;
    std::vector<std::pair<double, std::uint8_t>> bytes;
    std::optional<bool> pb1;
    void pinsChanged(double t, const KitPins& p) override { edges.emplace_back(t, p); }
    std::optional<bool> miso(double) override { return pb1; }
    void byteFromHost(double t, std::uint8_t b, const LineSettings&) override { bytes.emplace_back(t, b); }
};

struct Fixture {
    TestClock clock;
    VirtualKit kit {clock};
    SystemLineFactory lines {&kit};
    Rscom com {clock, lines};
    Probe probe;
    Fixture()
    {
        kit.attach(&probe);
        com.PortOpen("COM9:9600,N,8,1");
        probe.edges.clear();
    }
};

} // namespace

class TestVirtualKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyLineIsInvertedAtThePins()
    {
        Fixture f;
        QCOMPARE(f.kit.pins(), (KitPins {true, true, true})); // port just opened: all released
        f.com.SetDtr(1);
        f.com.SetTxd(1);
        f.com.SetRts(1);
        QCOMPARE(f.kit.pins(), (KitPins {false, false, false}));
        QCOMPARE(f.probe.edges.size(), std::size_t {3});
        f.com.SetRts(1); // no change, no edge
        QCOMPARE(f.probe.edges.size(), std::size_t {3});

        QCOMPARE(f.com.GetCts(), 0); // nothing drives PB1: pulled high
        f.probe.pb1 = false;
        QCOMPARE(f.com.GetCts(), 1);
    }

    void bytesTakeTheirTimeOnTheWire()
    {
        Fixture f;
        f.clock.ClockStart();
        const double t0 = f.clock.Now();
        f.com.PortWriteByte(1);
        f.com.PortWriteByte(2); // queued behind the first
        QCOMPARE(f.probe.bytes.size(), std::size_t {2});
        QCOMPARE(f.probe.bytes[0].first - t0, 10'000.0 / 9600);
        QCOMPARE(f.probe.bytes[1].first - t0, 2 * 10'000.0 / 9600);

        f.kit.sendToHost(f.clock.Now() + 5, 0x55, 9600);
        QCOMPARE(f.com.PortPendingInput(), 0); // still on its way
        QCOMPARE(f.com.PortReadByte(), 0x55);
        QCOMPARE(f.clock.Now() - t0, 5 + 10'000.0 / 9600); // the read waited for its arrival
    }

    void readsTimeOutAsOnALine()
    {
        Fixture f;
        f.clock.ClockStart();
        f.kit.sendToHost(f.clock.Now() + 400, 7, 9600);
        QCOMPARE(f.com.PortReadByte(), -1); // 301 ms is not enough
        QCOMPARE(f.clock.ClockMillis(), 301.0);
        QCOMPARE(f.com.PortReadByte(), 7); // the late byte answers the next read
        f.com.PortSetTimeouts(2);
        const double before = f.clock.ClockMillis();
        QCOMPARE(f.com.PortReadByte(), -1);
        QCOMPARE(f.clock.ClockMillis() - before, 3.0);
    }

    void breakHoldsBytesAndPurgeDropsThem()
    {
        Fixture f;
        f.com.SetTxd(1);
        f.com.PortWriteByte(10);
        QVERIFY(f.probe.bytes.empty());
        f.com.SetTxd(0);
        QCOMPARE(f.probe.bytes.size(), std::size_t {1});

        f.com.SetTxd(1);
        f.com.PortWriteByte(11);
        f.kit.sendToHost(f.clock.Now(), 1, 9600);
        f.clock.advance(10);
        QCOMPARE(f.com.PortPendingInput(), 1);
        f.com.PortPurge();
        f.com.SetTxd(0);
        QCOMPARE(f.probe.bytes.size(), std::size_t {1});
        QCOMPARE(f.com.PortPendingInput(), 0);
    }

    void onePortAtATime()
    {
        Fixture f;
        TestClock clock2;
        SystemLineFactory lines2 {&f.kit};
        Rscom other {clock2, lines2};
        QCOMPARE(other.PortOpen("COM9:9600,N,8,1"), 0);
        f.com.PortClose();
        QCOMPARE(other.PortOpen("COM9:9600,N,8,1"), 1);
    }
};

QTEST_APPLESS_MAIN(TestVirtualKit)
#include "test_virtualkit.moc"
