// The chip's pin bus: who hears which change, when batched listeners hear it, and listeners
// that come and go while the bus is telling.

#include "virtualkit/pinbus.h"

#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

using namespace korvalin;

namespace {

// The same few changes for every row: PB0 rises, PB3 rises, PB0 "rises" again (no change),
// the chip drives PB3 high where it already was, RESET rises.
void Drive(PinBus& bus)
{
    bus.level(0, true, 10, 0.1, true);
    bus.level(3, true, 20, 0.2, false);
    bus.level(0, true, 30, 0.3, false);
    bus.drive(3, avr::PinDrive::High, true, 40, 0.4);
    bus.level(5, true, 50, 0.5, false);
}

// What a listener heard: pin and the levels after it, "p3@09" for pin 3 with levels 0x09.
std::string Text(const PinEvent& e)
{
    char text[16];
    std::snprintf(text, sizeof text, "p%d@%02x%s ", e.pin, e.levels, e.drive ? "d" : "");
    return text;
}

} // namespace

class TestPinBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listenersHearTheirPins_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<bool>("batched");
        QTest::addColumn<QString>("heard");
        const QString all = "p0@01 p3@09 p3@09d p5@29 ";
        QTest::newRow("all pins, at once") << int {PinBus::AllPins} << false << all;
        QTest::newRow("all pins, batched") << int {PinBus::AllPins} << true << all;
        QTest::newRow("one pin, at once: a drive that keeps the level is told")
            << 3 << false << QString("p3@09 p3@09d ");
        QTest::newRow("one pin, batched") << 3 << true << QString("p3@09 p3@09d ");
        QTest::newRow("RESET") << 5 << false << QString("p5@29 ");
        QTest::newRow("a pin that does not change") << 4 << true << QString();
    }
    void listenersHearTheirPins()
    {
        QFETCH(int, pin);
        QFETCH(bool, batched);
        QFETCH(QString, heard);
        PinBus bus;
        std::string got;
        auto one = [&got](const PinEvent& e) { got += Text(e); };
        const auto s = batched ? bus.subscribeBatched(pin,
                           [&](std::span<const PinEvent> es) {
                               for (const auto& e : es)
                                   one(e);
                           })
                               : bus.subscribe(pin, one);
        Drive(bus);
        if (batched) {
            QCOMPARE(got, std::string()); // held back until a reader asks
            bus.flush();
        }
        QCOMPARE(QString::fromStdString(got), heard);
    }

    // The levels the first listener starts from are the wires' own, not the bus's last.
    void firstListenerStartsFromTheWires()
    {
        PinBus bus;
        std::uint8_t wires = 0x21; // PB0 and RESET high
        bus.levelsNow = [&wires] { return wires; };
        std::vector<std::uint8_t> heard;
        {
            const auto s = bus.subscribe(PinBus::AllPins, [&heard](const PinEvent& e) { heard.push_back(e.levels); });
            QCOMPARE(bus.levels(), std::uint8_t {0x21});
            bus.level(0, true, 1, 0, false); // already high: nothing
            bus.level(1, true, 2, 0, false);
        }
        QVERIFY(bus.empty());
        wires = 0x00; // changed while nobody listened
        const auto s = bus.subscribe(PinBus::AllPins, [&heard](const PinEvent& e) { heard.push_back(e.levels); });
        bus.level(2, true, 3, 0, false);
        QCOMPARE(heard, (std::vector<std::uint8_t> {0x23, 0x04}));
    }

    void listenersComeAndGoWhileTold()
    {
        PinBus bus;
        std::string got;
        const auto heard = [&got](char who, const PinEvent& e) {
            got += who;
            got += static_cast<char>('0' + e.pin);
            got += ' ';
        };
        PinBus::Subscription a, b, c, late;
        a = bus.subscribe(PinBus::AllPins, [&](const PinEvent& e) {
            heard('a', e);
            if (e.pin == 0) {
                b.reset(); // after a in the list: not told this change
                late = bus.subscribe(PinBus::AllPins, [&](const PinEvent& f) { heard('l', f); });
            }
            if (e.pin == 1)
                a.reset(); // itself
        });
        b = bus.subscribe(PinBus::AllPins, [&](const PinEvent& e) { heard('b', e); });
        c = bus.subscribe(PinBus::AllPins, [&](const PinEvent& e) { heard('c', e); });
        bus.level(0, true, 1, 0, false);
        bus.level(1, true, 2, 0, false);
        bus.level(2, true, 3, 0, false);
        QCOMPARE(got, std::string("a0 c0 a1 c1 l1 c2 l2 "));
        c.reset();
        late.reset();
        QVERIFY(bus.empty());
    }

    // A PWM fills the buffer many times over: every change arrives once, in time order, and
    // a listener that comes or goes gets exactly its share of what was buffered.
    void batchesKeepOrderAcrossFlushes()
    {
        PinBus bus;
        std::vector<avr::Picos> first, second;
        auto firstSub = bus.subscribeBatched(PinBus::AllPins, [&](std::span<const PinEvent> es) {
            for (const auto& e : es)
                first.push_back(e.t);
        });
        const int n = 3 * static_cast<int>(PinBus::BatchSize) + 17;
        for (int i = 0; i < n; ++i)
            bus.level(4, i % 2 == 0, i, 0, true);
        QCOMPARE(first.size(), 3 * PinBus::BatchSize); // whole buffers only, before a flush
        const auto secondSub = bus.subscribeBatched(PinBus::AllPins, [&](std::span<const PinEvent> es) {
            for (const auto& e : es)
                second.push_back(e.t);
        });
        QCOMPARE(first.size(), std::size_t(n)); // the newcomer's arrival handed over the rest
        bus.level(4, false, n, 0, true);
        firstSub.reset(); // leaving hands over what is buffered, to both
        QCOMPARE(first.size(), std::size_t(n + 1));
        bus.level(4, true, n + 1, 0, true);
        bus.flush();
        for (std::size_t i = 0; i < first.size(); ++i)
            QCOMPARE(first[i], avr::Picos(i));
        QCOMPARE(second, (std::vector<avr::Picos> {n, n + 1}));
    }
};

QTEST_GUILESS_MAIN(TestPinBus)
#include "test_pinbus.moc"
