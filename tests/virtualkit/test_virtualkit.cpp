// The virtual kit's wires on the test clock: what the PC's lines put on the chip's pins, and
// what the PC's receiver makes of PB1.

#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "virtualkit/uart.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <QTest>

using namespace korvalin;

namespace {

// Records what reaches the chip's pins, and drives PB1 when told to.
struct Probe : KitDevice {
    VirtualKit* kit = nullptr;
    std::vector<std::pair<double, KitPins>> edges;
    std::optional<bool> pb1;
    void plugged(VirtualKit& k, double, const KitPins&) override { kit = &k; }
    void pinsChanged(double t, const KitPins& p) override { edges.emplace_back(t, p); }
    std::optional<bool> miso(double) override { return pb1; }
    // One frame on PB1 from time t.
    void send(double t, std::uint8_t byte, int baud)
    {
        for (const auto& e : FrameEdges({t, byte, {baud, 'N', 8, 10}}))
            kit->pb1Changed(e.t, e.high);
    }
    // The bytes PB2 carried, as a receiver at `baud` takes them.
    std::vector<UartChar> pb2Bytes(int baud) const
    {
        UartLineDecoder rx({{baud, 'N', 8, 10}, 1000.0 / baud});
        for (const auto& [t, p] : edges)
            rx.edge(t, p.sck);
        std::vector<UartChar> out;
        rx.advance(1e300, out);
        return out;
    }
};

struct Fixture {
    explicit Fixture(const char* mode = "COM9:9600,N,8,1")
    {
        kit.attach(&probe);
        com.portOpen(mode);
        com.clockStart();
        probe.edges.clear();
    }
    TestClock clock;
    VirtualKit kit {clock};
    SystemLineFactory lines {VirtualKitOpener(kit)};
    Rscom com {clock, lines};
    Probe probe;
};

constexpr double Bit = 1000.0 / 9600;

} // namespace

class TestVirtualKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyLineIsInvertedAtThePins()
    {
        Fixture f;
        QCOMPARE(f.kit.pins(), (KitPins {true, true, true})); // port just opened: all released
        f.com.setDtr(true);
        f.com.setTxd(true);
        f.com.setRts(true);
        QCOMPARE(f.kit.pins(), (KitPins {false, false, false}));
        QCOMPARE(f.probe.edges.size(), std::size_t {3});
        f.com.setRts(true); // no change, no edge
        QCOMPARE(f.probe.edges.size(), std::size_t {3});

        QVERIFY(!f.com.cts()); // nothing drives PB1: pulled high
        f.probe.pb1 = false;
        QVERIFY(f.com.cts());
    }

    void bytesAreAWaveformOnPb2()
    {
        Fixture f;
        const double t0 = f.clock.now();
        f.com.portWriteByte(0x55);
        f.com.portWriteByte(0x0F); // queued behind the first
        QVERIFY(f.probe.edges.empty()); // nothing has happened yet at the chip
        f.clock.advance(5);
        QCOMPARE(f.com.portPendingInput(), 0);
        // 0x55: start bit and ten alternating levels; 0x0F: a fall, a rise to its four ones,
        // a fall to its four zeros and the stop bit's rise.
        QCOMPARE(f.probe.edges.size(), std::size_t {10 + 4});
        QCOMPARE(f.probe.edges.front().first, t0);
        QVERIFY(!f.probe.edges.front().second.sck);
        QCOMPARE(f.probe.edges[10].first, t0 + 10 * Bit); // the second start bit
        const auto bytes = f.probe.pb2Bytes(9600);
        QCOMPARE(bytes.size(), std::size_t {2});
        QCOMPARE(int(bytes[0].byte), 0x55);
        QCOMPARE(int(bytes[1].byte), 0x0F);
    }

    void breakHoldsPb2LowAndTheBytesBack()
    {
        Fixture f;
        f.com.setTxd(true);
        f.com.portWriteByte(0x41);
        f.clock.advance(5);
        f.com.cts();
        QCOMPARE(f.probe.edges.size(), std::size_t {1}); // the break alone
        f.com.setTxd(false); // the byte goes now
        f.clock.advance(5);
        f.com.cts();
        // A receiver takes the break for a 0 (with a framing error), then the byte.
        auto bytes = f.probe.pb2Bytes(9600);
        QCOMPARE(bytes.size(), std::size_t {2});
        QCOMPARE(int(bytes[1].byte), 0x41);

        f.com.setTxd(true);
        f.com.portWriteByte(11);
        f.clock.advance(2);
        f.com.portPurge(); // drops what the break held back
        f.com.setTxd(false);
        f.clock.advance(5);
        f.com.cts();
        QCOMPARE(f.probe.edges.back().second.sck, true);
        bytes = f.probe.pb2Bytes(9600);
        QCOMPARE(bytes.size(), std::size_t {3});
        QCOMPARE(int(bytes[2].byte), 0x00);
    }

    void pb1IsReadAtThePortsRate_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<std::vector<int>>("received");
        // 0x20 sent at 9600 (bit 5 the only 1). At 19200 the receiver takes the start bit and
        // bits 0 to 2 twice over, 0; the fall after bit 5 starts a second byte over bits 6, 7,
        // the stop bit and the idle line.
        QTest::newRow("9600: as sent") << "COM9:9600,N,8,1" << std::vector<int> {0x20};
        QTest::newRow("19200: garbled") << "COM9:19200,N,8,1" << std::vector<int> {0x00, 0xF8};
        // At 4800 every second bit: 2, 4, 6, then the stop bit and the idle line.
        QTest::newRow("4800: garbled") << "COM9:4800,N,8,1" << std::vector<int> {0xF8};
        // At 115200 a whole byte fits into the start bit, and another into bits 6 and 7.
        QTest::newRow("115200: zeros") << "COM9:115200,N,8,1" << std::vector<int> {0x00, 0x00};
    }
    void pb1IsReadAtThePortsRate()
    {
        QFETCH(QString, mode);
        QFETCH(std::vector<int>, received);
        Fixture f(qPrintable(mode));
        f.probe.send(f.clock.now() + 1, 0x20, 9600);
        f.clock.advance(10);
        std::vector<int> got;
        while (f.com.portPendingInput() > 0)
            got.push_back(f.com.portReadByte());
        QCOMPARE(got, received);
    }

    void readsWaitForTheByteOrTimeOut()
    {
        Fixture f;
        f.probe.send(f.clock.now() + 400, 7, 9600);
        QCOMPARE(f.com.portReadByte(), -1); // 301 ms is not enough
        QCOMPARE(f.clock.clockMillis(), 301.0);
        QCOMPARE(f.com.portReadByte(), 7);
        // It returned when the receiver had the byte: in the middle of its stop bit.
        QCOMPARE(f.clock.clockMillis(), 400 + 9.5 * Bit);
        f.com.portSetTimeouts(2);
        const double before = f.clock.clockMillis();
        QCOMPARE(f.com.portReadByte(), -1);
        QCOMPARE(f.clock.clockMillis() - before, 3.0);
    }

    void purgeDropsWhatArrived()
    {
        Fixture f;
        f.probe.send(f.clock.now(), 1, 9600);
        f.clock.advance(10);
        QCOMPARE(f.com.portPendingInput(), 1);
        f.com.portPurge();
        QCOMPARE(f.com.portPendingInput(), 0);
    }

    // Bytes nobody reads stay in a buffer of a real driver's size; the ones after it are lost,
    // and the line takes new ones again once the PC reads.
    void unreadBytesFillTheDriverBufferOnly()
    {
        Fixture f;
        const int sent = int(VirtualKit::HostBufferBytes) + 1000;
        const double frame = 10 * Bit;
        for (int i = 0; i < sent; ++i)
            f.probe.send(f.clock.now() + i * frame, std::uint8_t(i), 9600);
        f.clock.advance(sent * frame + 10);
        QCOMPARE(f.com.portPendingInput(), int(VirtualKit::HostBufferBytes));
        QCOMPARE(f.kit.bytesDroppedForHost(), std::uint64_t(1000));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.com.portReadByte(), i); // the oldest are kept
        f.probe.send(f.clock.now(), 0xA5, 9600);
        f.clock.advance(frame + 1);
        QCOMPARE(f.com.portPendingInput(), int(VirtualKit::HostBufferBytes) - 3 + 1);
        for (int i = 3; i < int(VirtualKit::HostBufferBytes); ++i)
            QCOMPARE(f.com.portReadByte(), i % 256);
        QCOMPARE(f.com.portReadByte(), 0xA5);
    }

    void onePortAtATime()
    {
        Fixture f;
        TestClock clock2;
        SystemLineFactory lines2 {VirtualKitOpener(f.kit)};
        Rscom other {clock2, lines2};
        QVERIFY(!other.portOpen("COM9:9600,N,8,1"));
        f.com.portClose();
        QVERIFY(other.portOpen("COM9:9600,N,8,1"));
    }
};

QTEST_APPLESS_MAIN(TestVirtualKit)
#include "test_virtualkit.moc"
