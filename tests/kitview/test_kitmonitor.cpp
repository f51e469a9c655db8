#include "virtualkit/kitstatetext.h"
#include "firmware/monitorlink.h"
#include "tests/kitview/kitviewbench.h"

#include <QDir>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <filesystem>

using namespace korvalin;
using namespace korvalin::test;

namespace {

constexpr const char* KitFirmware = "../kitfirmware/kitfirmware";

// What the PC side sees of the kit: every level change on RESET, PB2 and PB0 in time.
struct LineProbe : KitDevice {
    std::vector<std::pair<double, KitPins>> edges;
    void pinsChanged(double t, const KitPins& p) override { edges.emplace_back(t, p); }
};

} // namespace

class TestKitMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lampsFollowThePins_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<double>("glow");
        QTest::addColumn<bool>("hollow");
        // window_pins: PWM of 64/256 on PB0, PB4 high, PB1 an input nobody drives; the pot
        // is turned to 1 V, the port leaves TXD and DTR released (PB2 and RESET high).
        QTest::newRow("PB0 PWM glows with its duty") << 0 << 0.25 << false;
        QTest::newRow("PB1 undriven input is hollow") << 1 << 0.0 << true;
        QTest::newRow("PB2 idle TXD is lit") << 2 << 1.0 << false;
        QTest::newRow("PB3 pot at 1 V reads low") << 3 << 0.0 << false;
        QTest::newRow("PB4 output high is lit") << 4 << 1.0 << false;
        QTest::newRow("RESET released is lit") << 5 << 1.0 << false;
    }
    void lampsFollowThePins()
    {
        QFETCH(int, pin);
        QFETCH(double, glow);
        QFETCH(bool, hollow);
        KitViewBench b(QStringLiteral("window_pins"));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.monitor->setPot(1.0);
        const auto lamp = b.frameAfter(100).lamps[static_cast<std::size_t>(pin)];
        QCOMPARE(lamp.hollow, hollow);
        // 33 ms hold 129 periods of the PWM: a part period at either end is under 1 %.
        QVERIFY2(std::abs(lamp.glow - glow) < 0.01, qPrintable(QString::number(lamp.glow)));
    }

    // The PWM's pin shows the voltage its lamp glows with, marked as an average; a pin that
    // held its level all frame shows that level.
    void pwmPinShowsItsAverage()
    {
        KitViewBench b(QStringLiteral("window_pins"));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        const auto f = b.frameAfter(100);
        QVERIFY(f.averaged[0]);
        QVERIFY2(std::abs(f.pb0Volts - 1.25) < 0.05, qPrintable(QString::number(f.pb0Volts)));
        const QLocale german(QLocale::German, QLocale::Germany);
        QCOMPARE(PinVoltsText(f.pb0Volts, f.averaged[0], german).left(4), QStringLiteral("Ø 1,"));
        QVERIFY(!f.averaged[4]);
        QCOMPARE(PinVoltsText(f.pb4Volts, f.averaged[4], german), QStringLiteral("5,00 V"));
    }

    void glowCoversOnlyTheLastFrame()
    {
        // A pin that switched within the frame shows its share, and the next frame without
        // a change shows the plain level again.
        KitViewBench b(QStringLiteral("window_pins"));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.run(100);
        b.monitor->setWatching(true);
        b.run(10);
        b.bench->com.setTxd(true); // break: PB2 low for the last 30 ms of 40
        b.run(30);
        QVERIFY(std::abs(b.monitor->frame().lamps[2].glow - 0.25) < 1e-9);
        b.run(33);
        QCOMPARE(b.monitor->frame().lamps[2].glow, 0.0);
    }

    void stateWords_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("words");
        QTest::newRow("blank flash") << QString() << QString() << QStringLiteral("leer");
        QTest::newRow("running at the factory clock")
            << QStringLiteral("window_pins") << QString() << QStringLiteral("läuft, 1 MHz");
        QTest::newRow("CLKPR halves to 0,5 MHz")
            << QStringLiteral("window_clock") << QString() << QStringLiteral("läuft, 0,5 MHz");
        QTest::newRow("sleeping") << QStringLiteral("window_sleep") << QString() << QStringLiteral("schläft");
        QTest::newRow("reset button held")
            << QStringLiteral("window_pins") << QStringLiteral("button") << QStringLiteral("Reset");
        QTest::newRow("RESET held by DTR")
            << QStringLiteral("window_pins") << QStringLiteral("dtr") << QStringLiteral("Reset");
        QTest::newRow("programming enabled")
            << QStringLiteral("window_pins") << QStringLiteral("enable") << QStringLiteral("Programmiermodus");
        QTest::newRow("blank chip being programmed")
            << QString() << QStringLiteral("enable") << QStringLiteral("Programmiermodus");
        QTest::newRow("fuses 8 MHz written: the new clock at once")
            << QStringLiteral("window_pins") << QStringLiteral("fuses") << QStringLiteral("läuft, 8 MHz");
    }
    void stateWords()
    {
        QFETCH(QString, program);
        QFETCH(QString, action);
        QFETCH(QString, words);
        KitViewBench b(program);
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.run(100);
        if (action == QLatin1String("button"))
            b.monitor->pressReset(true);
        else if (action == QLatin1String("dtr"))
            b.bench->com.setDtr(true);
        else if (action == QLatin1String("enable"))
            QVERIFY(b.bench->enable());
        else if (action == QLatin1String("fuses")) {
            QVERIFY(b.bench->enable());
            QVERIFY(b.bench->isp.writeFuses(0xDF, 0xE2, 0xFF)); // internal 8 MHz, no CKDIV8
            b.bench->isp.leaveProgramming(false);
            b.run(100); // the start-up delay
        }
        const auto f = b.frameAfter(10);
        QCOMPARE(KitStateText(f, QLocale(QLocale::German, QLocale::Germany)), words);
    }

    void unmodelledAccessesAreNamed_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("words");
        QTest::newRow("all modelled") << QStringLiteral("window_pins") << QString();
        QTest::newRow("brown-out detector off for sleep")
            << QStringLiteral("window_unmodelled") << QStringLiteral("nicht nachgebildet: MCUCR (2 Zugriffe)");
    }
    void unmodelledAccessesAreNamed()
    {
        QFETCH(QString, program);
        QFETCH(QString, words);
        KitViewBench b(program);
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.run(100);
        QCOMPARE(UnmodelledText(b.frameAfter(10)), words);
    }

    void resetButtonRestartsTheProgram()
    {
        KitViewBench b(QStringLiteral("window_pins"));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.run(100);
        b.monitor->pressReset(true);
        const auto held = b.frameAfter(1);
        QCOMPARE(held.state, KitMonitor::State::Reset);
        QCOMPARE(b.bench->chip->board().drive(0), avr::PinDrive::Floating); // the PWM let go
        b.monitor->pressReset(false);
        b.monitor->setWatching(false);
        const auto f = b.frameAfter(100);
        QCOMPARE(f.state, KitMonitor::State::Running);
        QVERIFY2(std::abs(f.lamps[0].glow - 0.25) < 0.01, qPrintable(QString::number(f.lamps[0].glow)));
    }

    void potReachesAdc3_data()
    {
        QTest::addColumn<double>("volts");
        QTest::newRow("0 V") << 0.0;
        QTest::newRow("1 V") << 1.0;
        QTest::newRow("4,2 V") << 4.2;
        QTest::newRow("5 V") << 5.0;
    }
    void potReachesAdc3()
    {
        QFETCH(double, volts);
        KitViewBench b(QString::fromLatin1(KitFirmware));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.run(100);
        b.monitor->setPot(volts);
        MonitorLink link(b.bench->com);
        const int adc3 = link.poll().adc3;
        QVERIFY2(std::abs(adc3 - volts / 5.0 * 255) <= 2, qPrintable(QString::number(adc3)));
        QVERIFY(std::abs(b.frameAfter(0).pb3Volts - volts) < 1e-9);
    }

    void watchingChangesNothingOnTheWire()
    {
        // The same exchanges with the kit firmware, once unwatched and once with a frame
        // between every two steps: the same lines in time, the same replies at the same times.
        struct Trace {
            std::vector<std::pair<double, KitPins>> edges;
            std::vector<double> values;
            bool operator==(const Trace&) const = default;
        };
        const auto exchange = [](bool watched) {
            KitViewBench b(QString::fromLatin1(KitFirmware));
            LineProbe probe;
            b.bench->kit.attach(&probe);
            b.monitor->setWatching(watched);
            Trace trace;
            MonitorLink link(b.bench->com);
            const auto step = [&](double ms) {
                b.run(ms);
                if (watched)
                    b.monitor->frame();
                trace.values.push_back(b.bench->clock.now());
            };
            step(100);
            link.writeRegistersDdrbFirst(0x01, 0x00);
            step(33);
            link.startPwm();
            link.writePwm(100);
            for (int i = 0; i < 3; ++i) {
                step(33);
                const auto in = link.poll();
                trace.values.insert(trace.values.end(), {double(in.pinb), double(in.adc2), double(in.adc3)});
            }
            step(33);
            link.captureOneChannel([&](int, int sample) { trace.values.push_back(sample); });
            trace.edges = probe.edges;
            return trace;
        };
        const Trace quiet = exchange(false);
        QVERIFY(quiet.edges.size() > 50); // 17 bytes to the chip
        QVERIFY(quiet.values.size() > KitMonitor::Pins + MonitorLink::OneChannelSamples);
        QVERIFY(quiet == exchange(true));
    }

    void newChipIsBlank()
    {
        KitViewBench b(QStringLiteral("window_pins"));
        QVERIFY2(b.error.isEmpty(), qPrintable(b.error));
        b.run(100);
        QVERIFY(b.bench->enable());
        QVERIFY(b.bench->isp.writeFuses(0xDF, 0xE2, 0xFF)); // 8 MHz, into the fuses file
        b.bench->com.setDtr(false);
        b.run(10);
        QVERIFY(std::filesystem::exists(b.dir.filePath(QLatin1String(VirtualChip::FusesFileName)).toStdString()));

        QCOMPARE(b.monitor->insertNewChip(), std::string());
        QVERIFY(b.bench->chip->flashBlank());
        QVERIFY(b.bench->chip->fuses() == VirtualChip::Fuses {});
        for (const char* name : {VirtualChip::FlashFileName, VirtualChip::FusesFileName})
            QVERIFY(!std::filesystem::exists(b.dir.filePath(QLatin1String(name)).toStdString()));
        const auto f = b.frameAfter(10);
        QCOMPARE(f.state, KitMonitor::State::Blank);
        for (int pin : {0, 4}) // the old program's outputs are gone
            QCOMPARE(b.bench->chip->board().drive(pin), avr::PinDrive::Floating);
    }

    void newChipNamesAFileThatStays()
    {
        KitViewBench b;
        // A directory where the flash file belongs cannot be removed as a file.
        QVERIFY(QDir(b.dir.path()).mkpath(QStringLiteral("VirtualKit.flash/x")));
        const std::string error = b.monitor->insertNewChip();
        QVERIFY2(error.find(VirtualChip::FlashFileName) != std::string::npos, error.c_str());
        QVERIFY(b.bench->chip->flashBlank());
    }
};

QTEST_GUILESS_MAIN(TestKitMonitor)
#include "test_kitmonitor.moc"
