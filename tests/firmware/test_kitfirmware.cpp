// The kit firmware (avr/kitfirmware) running in the virtual kit's chip, reached through the
// firmware link on COM9 as the Interface and Scope tabs reach it, all on the test clock.

#include "firmware/monitorlink.h"
#include "firmware/paintbox.h"
#include "firmware/scopetab.h"
#include "tests/support/kitbench.h"
#include "virtualkit/kitfirmwareimage.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numeric>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The kit with the firmware in its chip's flash (or a blank chip), powered up at time 0 and
// running after its start-up time.
struct Kit {
    explicit Kit(const char* mode = "COM9:9600,N,8,1", bool firmware = true)
        : written(!firmware || WriteFlashFile(path(), AvrHex("kitfirmware/kitfirmware")))
    {
        bench.com.portOpen(mode);
        idle(100);
    }
    std::filesystem::path path() const { return dir.path().toStdString(); }
    // Idle time between exchanges, as between two timer ticks.
    void idle(double ms) { bench.clock.advance(ms); }
    // DDRB and PORTB as the tab sends them, then time to settle.
    void registers(int ddrb, int portb)
    {
        link.writeRegistersDdrbFirst(ddrb, portb);
        idle(200);
    }
    void pwm(int value)
    {
        link.startPwm();
        link.writeRegistersDdrbFirst(1, 0);
        link.writePwm(value);
    }
    std::vector<int> captureOne()
    {
        std::vector<int> s;
        link.captureOneChannel([&s](int, int v) { s.push_back(v); });
        return s;
    }

    QTemporaryDir dir;
    bool written;
    KitBench bench {path()};
    MonitorLink link {bench.com};
};

double Mean(const std::vector<int>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Rising crossings of the mean: the ripple periods a capture shows.
int Periods(const std::vector<int>& v)
{
    const double m = Mean(v);
    int n = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        n += v[i - 1] < m && v[i] >= m;
    return n;
}

constexpr int Pins = 0x19; // PB0, PB3, PB4
const double ByteMs = VirtualKit::frameMillis(9600);

} // namespace

class TestKitFirmware : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The program carries the firmware: a chip in a folder without chip files answers the
    // Interface tab's poll; "Neuer Chip" gives a blank one that stays blank over a restart,
    // or one with the firmware again.
    void newChipComesWithTheFirmware()
    {
        QVERIFY2(!KitFirmwareImage().empty(), "built without avr-gcc");
        HexImage hex;
        hex.hexFile = AvrHex("kitfirmware/kitfirmware");
        QCOMPARE(hex.readHexFile(FlashImageSize, false), HexImage::ReadResult::Read);
        QCOMPARE(int(KitFirmwareImage().size()), int(hex.ImageTop));
        QVERIFY(std::equal(KitFirmwareImage().begin(), KitFirmwareImage().end(), hex.FlashImage.begin()));

        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        // The program started in `folder`: its kit, and the chip that finds its files there.
        struct Start {
            explicit Start(const std::filesystem::path& f)
                : bench([&] {
                    auto setup = KitOnlySetup(f);
                    setup.newChipFlash = KitFirmwareImage();
                    return setup;
                }())
            {
            }
            bool answers()
            {
                bench.clock.advance(100);
                link.writeRegistersDdrbFirst(8, 8);
                bench.clock.advance(50);
                const auto in = link.poll();
                return !link.timedOut() && (in.pinb & 8) != 0;
            }
            KitBench bench;
            VirtualChip& chip = *bench.chip;
            MonitorLink link {bench.com};
        };
        {
            Start first(folder);
            QVERIFY(first.answers());
            QCOMPARE(first.chip.insertNewChip(true), std::string());
            QVERIFY(first.chip.flashBlank());
            QVERIFY(!first.answers());
        }
        Start again(folder);
        QVERIFY(again.chip.flashBlank());
        QCOMPARE(again.chip.insertNewChip(), std::string());
        QVERIFY(again.answers());
    }

    void pinbFollowsDdrbAndPortb_data()
    {
        QTest::addColumn<int>("ddrb");
        QTest::addColumn<int>("portb");
        QTest::addColumn<bool>("rts");
        QTest::addColumn<double>("at"); // ms: the potentiometer peaks at 5 s and bottoms at 15 s
        QTest::addColumn<int>("pinb");
        QTest::newRow("outputs low") << 25 << 0 << false << 5000.0 << 0;
        QTest::newRow("outputs high") << 25 << 25 << false << 15000.0 << 25;
        QTest::newRow("outputs, PB3 only high") << 25 << 8 << false << 15000.0 << 8;
        QTest::newRow("PB0 high drives PB4 through the filter") << 1 << 1 << false << 15000.0 << 17;
        QTest::newRow("PB0 low drains it") << 1 << 0 << false << 5000.0 << 8;
        QTest::newRow("inputs: RTS off pulls PB0 and PB4 high") << 0 << 0 << false << 15000.0 << 17;
        QTest::newRow("inputs: RTS on pulls them low") << 0 << 0 << true << 5000.0 << 8;
        QTest::newRow("a pull-up loses to the line") << 0 << 1 << true << 15000.0 << 0;
        QTest::newRow("PB4 output low against PB0 high") << 17 << 1 << false << 15000.0 << 1;
    }
    void pinbFollowsDdrbAndPortb()
    {
        QFETCH(int, ddrb);
        QFETCH(int, portb);
        QFETCH(bool, rts);
        QFETCH(double, at);
        QFETCH(int, pinb);
        Kit k;
        QVERIFY(k.written);
        k.bench.com.setRts(rts);
        k.idle(at - 300);
        k.registers(ddrb, portb);
        const auto in = k.link.poll();
        QCOMPARE(in.pinb & Pins, pinb);
        // PB1 (the firmware's idle serial output) and PB2 (TXD idle) read high.
        QCOMPARE(in.pinb & 0x06, 0x06);
    }

    void pullUpLiftsAnInput()
    {
        Kit k;
        k.registers(1, 0); // PB0 low: the filter drains PB4 to 0 V
        QCOMPARE(k.link.poll().adc2, 0);
        k.registers(1, 16); // PB4's pull-up against 10 kOhm to 0 V: 5 V * 10 / 45
        QCOMPARE(k.link.poll().adc2, int(std::floor(5.0 * 10 / 45 * 256 / 5)));
    }

    void adc2FollowsThePwm_data()
    {
        QTest::addColumn<int>("value");
        QTest::newRow("0") << 0;
        QTest::newRow("64") << 64;
        QTest::newRow("128") << 128;
        QTest::newRow("200") << 200;
        QTest::newRow("255") << 255;
    }
    void adc2FollowsThePwm()
    {
        QFETCH(int, value);
        Kit k;
        k.pwm(value);
        k.idle(100);
        // Timer ticks a second apart land on every phase of the 4.08 ms ripple.
        std::vector<int> readings;
        for (int tick = 0; tick < 20; ++tick) {
            readings.push_back(k.link.poll().adc2);
            k.idle(1000);
        }
        const auto [lo, hi] = std::minmax_element(readings.begin(), readings.end());
        QVERIFY2(std::abs(Mean(readings) - value) <= 3, qPrintable(QString::number(Mean(readings))));
        // 10 kOhm, 1 uF against 4 ms: about half a volt of ripple at half duty, none at the ends.
        const int ripple = value == 0 || value == 255 ? 0 : 30;
        QVERIFY2(*hi - *lo <= ripple, qPrintable(QStringLiteral("%1..%2").arg(*lo).arg(*hi)));
        if (value == 128)
            QVERIFY(*hi - *lo >= 10);
    }

    void scrollBarMovesAdc2Within100ms()
    {
        Kit k;
        k.pwm(50);
        k.idle(500);
        k.link.writePwm(200);
        k.idle(90);
        QVERIFY(std::abs(k.link.poll().adc2 - 200) <= 14);
    }

    void captureArrivesWithinTheReadTimeouts_data()
    {
        QTest::addColumn<bool>("two");
        QTest::newRow("1 Kanal") << false;
        QTest::newRow("2 Kanäle") << true;
    }
    void captureArrivesWithinTheReadTimeouts()
    {
        QFETCH(bool, two);
        Kit k;
        k.pwm(128);
        k.idle(5000); // the potentiometer at its top: 4.5 V
        const double start = k.bench.clock.now();
        std::vector<int> ch1;
        std::vector<int> ch2;
        if (two) {
            const auto b = k.link.captureTwoChannels();
            for (std::size_t i = 0; i < b.size(); ++i)
                (i % 2 ? ch2 : ch1).push_back(b[i]);
        } else {
            ch1 = k.captureOne();
        }
        // All bytes there, and no read waited out its time-out: the capture takes what the
        // wire needs, 362 or 363 bytes of 1.04 ms and the sampling.
        QVERIFY(std::none_of(ch1.begin(), ch1.end(), [](int s) { return s < 0; }));
        const double took = k.bench.clock.now() - start;
        QVERIFY2(took < 363 * 1.1 * ByteMs + 25, qPrintable(QString::number(took)));
        // ADC2 shows the PWM ripple around mid-scale, a few periods of it (52 us a sample).
        QVERIFY(std::abs(Mean(ch1) - 128) <= 4);
        QVERIFY(*std::max_element(ch1.begin(), ch1.end()) - *std::min_element(ch1.begin(), ch1.end()) >= 15);
        QVERIFY2(Periods(ch1) >= 3 && Periods(ch1) <= 6, qPrintable(QString::number(Periods(ch1))));
        if (two) {
            QCOMPARE(ch2.size(), std::size_t {181});
            const int top = int(4.5 * 256 / 5);
            QVERIFY(std::all_of(ch2.begin(), ch2.end(), [top](int s) { return std::abs(s - top) <= 1; }));
        }
        // Nothing left over.
        k.idle(1000);
        QCOMPARE(k.bench.com.portPendingInput(), 0);
    }

    // Every reply comes within 3 ms of its read, the time-out after a speed change on the
    // Terminal tab: the shortest a read ever waits, so no read a kit answers gives -1.
    void repliesBeatTheShortestTimeout()
    {
        Kit k;
        k.pwm(128);
        k.idle(5000);
        k.bench.com.portSetTimeouts(2);
        for (int i = 0; i < 3; ++i) {
            const double start = k.bench.clock.now();
            const auto in = k.link.poll();
            QVERIFY(in.pinb != 0 && in.adc2 > 0 && in.adc3 > 0);
            QVERIFY2(k.bench.clock.now() - start < 10, qPrintable(QString::number(k.bench.clock.now() - start)));
        }
        const auto one = k.captureOne();
        QVERIFY(std::none_of(one.begin(), one.end(), [](int s) { return s < 0; }));
        const double start = k.bench.clock.now();
        k.link.captureTwoChannels();
        QVERIFY(k.bench.clock.now() - start < 120 + 363 * 1.1 * ByteMs);
    }

    void potentiometerTurnsBetweenHalfAndFourAndAHalfVolts()
    {
        Kit k;
        std::vector<int> adc3;
        for (int tick = 0; tick < 40; ++tick) {
            adc3.push_back(k.link.poll().adc3);
            k.idle(1000);
        }
        const auto [lo, hi] = std::minmax_element(adc3.begin(), adc3.end());
        QVERIFY2(
            *lo >= 25 && *lo <= 28 && *hi >= 228 && *hi <= 230, qPrintable(QStringLiteral("%1..%2").arg(*lo).arg(*hi)));
        // It moves every second.
        for (std::size_t i = 1; i < adc3.size(); ++i)
            QVERIFY2(adc3[i] != adc3[i - 1], qPrintable(QStringLiteral("%1: %2").arg(i).arg(adc3[i])));
    }

    void silentUnlessTheChipRuns_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("RESET held low") << 0;
        QTest::newRow("flash blank") << 1;
        QTest::newRow("still starting after a reset") << 2;
        QTest::newRow("port at 4800 baud") << 3;
        QTest::newRow("port at 19200 baud") << 4;
        QTest::newRow("port at 115200 baud") << 5;
    }
    void silentUnlessTheChipRuns()
    {
        QFETCH(int, state);
        static const char* modes[] = {"COM9:9600,N,8,1", "COM9:9600,N,8,1", "COM9:9600,N,8,1", "COM9:4800,N,8,1",
            "COM9:19200,N,8,1", "COM9:115200,N,8,1"};
        Kit k(modes[state], state != 1);
        k.registers(25, 0); // all three outputs, low
        if (state == 0)
            k.bench.com.setDtr(true);
        if (state == 2) {
            k.bench.com.setDtr(true);
            k.idle(10);
            k.bench.com.setDtr(false);
        }
        if (state != 2) {
            const auto in = k.link.poll();
            if (state < 3) {
                QCOMPARE(in, (MonitorLink::Inputs {0, 0, 0}));
            } else {
                // The firmware takes some byte the garbled command turns into, perhaps one
                // that answers; but not the three answers of a poll.
                QVERIFY(in.adc2 == 0 || in.adc3 == 0);
            }
            return;
        }
        // PINB is asked for within the 64 ms start-up and lost; by the time its read gives up
        // the chip runs, answers, and has its registers back to inputs.
        const auto in = k.link.poll();
        QCOMPARE(in.pinb, 0);
        // The analog replies after the lost one still come under their own labels: a poll
        // just after shows the same (the potentiometer moves some 20 counts a second).
        k.idle(10);
        const auto again = k.link.poll();
        QCOMPARE(again.pinb & 0x01, 0x01); // PB0 an input again, pulled high by the line
        QVERIFY(std::abs(in.adc2 - again.adc2) <= 1);
        QVERIFY(std::abs(in.adc3 - again.adc3) <= 1);
    }

    void unknownCommandsAreIgnored()
    {
        Kit k;
        k.registers(25, 8);
        for (int b : {0, 99, 102, 255})
            k.bench.com.portWriteByte(b);
        k.idle(10);
        QCOMPARE(k.bench.com.portPendingInput(), 0);
        QCOMPARE(k.link.poll().pinb & Pins, 8);
    }

    void sameChangesGiveTheSameSignals()
    {
        std::vector<int> runs[2];
        for (auto& run : runs) {
            Kit k;
            k.pwm(77);
            k.idle(1234.5);
            run = k.captureOne();
        }
        QVERIFY(runs[0] == runs[1]);
    }

    // "2 Kanäle" on the virtual kit draws two traces across the whole box, each in its colour.
    void twoChannelTracesFillTheWidth()
    {
        Kit k;
        k.pwm(128);
        k.idle(500);
        QWidget parent;
        PaintBox box(&parent, ScopeTab::Width, ScopeTab::Height);
        ScopeTab tab(k.link);
        tab.captureTwoChannels(box);
        for (int x = 1; x <= 361; ++x) {
            int inColumn = 0;
            for (int y = 1; y <= 256; ++y)
                inColumn += box.canvas().pixel(x, y) == PaintBox::channelColour(1)
                    || box.canvas().pixel(x, y) == PaintBox::channelColour(2);
            QVERIFY2(inColumn >= 1, qPrintable(QString::number(x)));
        }
    }
};

QTEST_MAIN(TestKitFirmware)
#include "test_kitfirmware.moc"
