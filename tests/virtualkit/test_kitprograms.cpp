// Programs in the virtual kit's chip, end to end on the test clock: uploaded through "Load
// Hex", then reached through the tabs' own code on COM9.

#include "firmware/monitorlink.h"
#include "isp/cyclegate.h"
#include "terminal/terminalpanel.h"
#include "tests/support/kitbench.h"
#include "tests/upload/hexfixtures.h"
#include "upload/uploadrun.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The bytes PB2 carries to the chip, with their times, as a receiver at 9600 takes them.
struct Pb2Recorder : KitDevice {
    UartLineDecoder rx {{{9600, 'N', 8, 10}, 1000.0 / 9600}};
    void pinsChanged(double t, const KitPins& p) override { rx.edge(t, p.sck); }
    std::vector<UartChar> take(double now)
    {
        std::vector<UartChar> out;
        rx.advance(now, out);
        return out;
    }
};

std::vector<int> Bytes(const std::vector<UartChar>& chars)
{
    std::vector<int> out;
    for (const auto& c : chars)
        out.push_back(c.byte);
    return out;
}

struct Rig {
    explicit Rig(const char* program = nullptr)
        : programmed(!program || WriteFlashFile(path(), AvrHex(program)))
    {
        bench.kit.attach(&wire);
        pb0Watch = bench.chip->bus().subscribe(0, [this](const PinEvent& e) {
            if (e.drive)
                pb0.emplace_back(e.kitMs, *e.drive);
        });
        run.hooks.chooseFile = [this](const QString&) { return std::optional<QString>(file); };
        run.hooks.showStatus = [this](const QString& s) { status = s; };
        terminal.portNumber = [] { return 9; };
    }
    std::filesystem::path path() const { return dir.path().toStdString(); }
    // What reached the chip's PB2 since the last call. Times are the kit's own, which an
    // upload sets ahead of the PC's clock.
    std::vector<UartChar> sent()
    {
        bench.kit.catchUp();
        return wire.take(bench.kit.now());
    }
    QString load(const QString& hexFile)
    {
        file = hexFile;
        run.loadHex();
        return status;
    }
    void idle(double ms)
    {
        bench.clock.advance(ms);
        bench.kit.catchUp();
    }
    // A reset by the Terminal's DTR box, on and off again.
    void resetByDtr()
    {
        terminal.dtrBox->setChecked(true);
        idle(50);
        terminal.dtrBox->setChecked(false);
    }
    QString received()
    {
        terminal.receive();
        return terminal.textIn->toPlainText();
    }

    QTemporaryDir dir;
    bool programmed;
    KitBench bench {path()};
    Pb2Recorder wire;
    CycleGate gate;
    UploadRun run {bench.com, bench.isp, gate};
    MonitorLink link {bench.com};
    TerminalPanel terminal {bench.com, gate, nullptr};
    std::vector<std::pair<double, avr::PinDrive>> pb0;
    QString file, status;
    PinBus::Subscription pb0Watch;
};

} // namespace

class TestKitPrograms : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The kit firmware written by "Load Hex" into a blank chip serves both firmware tabs.
    void uploadedFirmwareServesTheTabs()
    {
        Rig r;
        QVERIFY(r.bench.chip->flashBlank());
        QCOMPARE(r.load(AvrHex("kitfirmware/kitfirmware")), QStringLiteral("   ok"));
        r.idle(100); // the start-up time
        r.sent();

        // A register write is the four bytes 5 ms apart, and the chip takes them.
        r.bench.kit.catchUp();
        const double start = r.bench.kit.now();
        r.link.writeRegistersDdrbFirst(0x19, 0x08);
        const auto sent = r.sent();
        QCOMPARE(Bytes(sent), (std::vector<int> {17, 0x19, 16, 0x08}));
        for (std::size_t i = 0; i < sent.size(); ++i)
            QCOMPARE(sent[i].start, start + 5.0 * static_cast<double>(i));
        r.idle(100);
        auto in = r.link.poll();
        QCOMPARE(Bytes(r.sent()), (std::vector<int> {32, 48, 49}));
        QCOMPARE(in.pinb & 0x19, 0x08); // PINB follows
        QCOMPARE(in.adc2, 0); // PB4 driven low
        r.link.writeRegistersPortbFirst(0x00, 0x00);

        // PWM: the filtered voltage on ADC2 follows the value.
        r.link.startPwm();
        r.link.writeRegistersDdrbFirst(1, 0);
        for (int value : {40, 220}) {
            r.link.writePwm(value);
            r.idle(300);
            in = r.link.poll();
            QVERIFY2(std::abs(in.adc2 - value) <= 14, qPrintable(QString::number(in.adc2)));
        }

        int missing = 0;
        r.link.captureOneChannel([&missing](int, int v) { missing += v < 0; });
        QCOMPARE(missing, 0);
        const auto two = r.link.captureTwoChannels();
        for (std::size_t i = 0; i < two.size(); i += 2)
            QVERIFY(std::abs(two[i] - 220) <= 20);
    }

    void programTextReachesTheTerminal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("readable");
        QTest::newRow("9600, as the program sends") << "COM9:9600,N,8,1" << true;
        QTest::newRow("19200: garbled") << "COM9:19200,N,8,1" << false;
        QTest::newRow("4800: garbled") << "COM9:4800,N,8,1" << false;
    }
    void programTextReachesTheTerminal()
    {
        QFETCH(QString, mode);
        QFETCH(bool, readable);
        Rig r("kitdemo/hallo");
        QVERIFY(r.programmed);
        r.bench.com.portOpen(qPrintable(mode));
        r.resetByDtr();
        r.idle(1200);
        const QString text = r.received();
        QCOMPARE(text.contains(QStringLiteral("Hallo vom ATtiny85")), readable);
        QVERIFY(!text.isEmpty()); // something came, readable or not
    }

    void typedTextComesBackFromAnEcho()
    {
        Rig r("kitdemo/echo");
        r.idle(100);
        r.terminal.textIn->clear();
        for (const char32_t key : QStringLiteral("Bausatz").toUcs4()) {
            r.terminal.textKeyPressed(key);
            r.idle(30); // a fast typist
        }
        QVERIFY2(r.received().contains(QStringLiteral("Bausatz")), qPrintable(r.received()));
    }

    // kit.h as a learner includes it, in C and in C++, under strict warnings.
    void kitHeaderCompiles_data()
    {
        QTest::addColumn<QString>("compiler");
        QTest::addColumn<QString>("language");
        QTest::newRow("C") << "avr-gcc"
                           << "c";
        QTest::newRow("C++") << "avr-g++"
                             << "c++";
    }
    void kitHeaderCompiles()
    {
        QFETCH(QString, compiler);
        QFETCH(QString, language);
        const QString program = QStandardPaths::findExecutable(compiler);
        if (program.isEmpty())
            QSKIP("no AVR compiler installed");
        QProcess cc;
        cc.start(program,
            {QStringLiteral("-mmcu=attiny85"), QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
                QStringLiteral("-Werror"), QStringLiteral("-fsyntax-only"), QStringLiteral("-I" KORVALIN_KIT_DIR),
                QStringLiteral("-x"), language, QStringLiteral("-")});
        cc.write("#include <kit.h>\nint main(void) { kit_init(); kit_send_number(-5); return kit_receive(); }\n");
        cc.closeWriteChannel();
        QVERIFY(cc.waitForFinished(60000));
        QVERIFY2(cc.exitCode() == 0, cc.readAllStandardError().constData());
    }

    // A program built with the compile line the guide gives, against the kit folder as it is
    // installed, talks to the Terminal once uploaded.
    void programBuiltAsDocumentedPrintsOnTheTerminal()
    {
        const QString gcc = QStandardPaths::findExecutable(QStringLiteral("avr-gcc"));
        const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("avr-objcopy"));
        if (gcc.isEmpty() || objcopy.isEmpty())
            QSKIP("no AVR compiler installed");
        QTemporaryDir work;
        {
            QFile source(work.filePath(QStringLiteral("prog.c")));
            QVERIFY(source.open(QIODevice::WriteOnly));
            source.write("#include <kit.h>\n#include <util/delay.h>\n"
                         "int main(void)\n{\n    kit_init();\n    for (;;) {\n"
                         "        printf(\"Runde %d\\n\", 7);\n"
                         "        kit_send_text(\"Zahl: \");\n        kit_send_number(-31000L * 2);\n"
                         "        kit_send_text(\"\\n\");\n        _delay_ms(100);\n    }\n}\n");
        }
        const QString kit = QStringLiteral(KORVALIN_KIT_DIR);
        const auto run = [&work](const QString& program, const QStringList& arguments) {
            QProcess p;
            p.setWorkingDirectory(work.path());
            p.start(program, arguments);
            return p.waitForFinished(60000) && p.exitCode() == 0 ? QString()
                                                                 : QString::fromLocal8Bit(p.readAllStandardError());
        };
        // avr-gcc -mmcu=attiny85 -DF_CPU=1000000UL -Os -I$KIT -o prog.elf prog.c -L$KIT -lkit
        QString error = run(gcc,
            {QStringLiteral("-mmcu=attiny85"), QStringLiteral("-DF_CPU=1000000UL"), QStringLiteral("-Os"),
                QStringLiteral("-I") + kit, QStringLiteral("-o"), QStringLiteral("prog.elf"), QStringLiteral("prog.c"),
                QStringLiteral("-L") + kit, QStringLiteral("-lkit")});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // avr-objcopy -O ihex -R .eeprom prog.elf prog.hex
        error = run(objcopy,
            {QStringLiteral("-O"), QStringLiteral("ihex"), QStringLiteral("-R"), QStringLiteral(".eeprom"),
                QStringLiteral("prog.elf"), QStringLiteral("prog.hex")});
        QVERIFY2(error.isEmpty(), qPrintable(error));

        Rig r;
        QCOMPARE(r.load(work.filePath(QStringLiteral("prog.hex"))), QStringLiteral("   ok"));
        r.idle(300);
        const QString text = r.received();
        QVERIFY2(text.contains(QStringLiteral("Runde 7")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Zahl: -62000")), qPrintable(text));
    }

    // blink.hex toggles PB0 every 250 ms (_delay_ms at 1 MHz), in the kit's time.
    void uploadedBlinkTogglesPb0AtItsPeriod()
    {
        Rig r;
        QCOMPARE(r.load(fixture("blink.hex")), QStringLiteral("   ok"));
        r.pb0.clear();
        r.idle(2000);
        std::vector<double> toggles;
        for (const auto& [t, d] : r.pb0)
            if (d == avr::PinDrive::High || d == avr::PinDrive::Low)
                toggles.push_back(t);
        QVERIFY(toggles.size() >= 7);
        for (std::size_t i = 2; i < toggles.size(); ++i)
            QVERIFY2(std::abs(toggles[i] - toggles[i - 1] - 250) < 1,
                qPrintable(QString::number(toggles[i] - toggles[i - 1])));
    }

    // Power-on at an odd moment of a clock that has run for days: kit times far from zero
    // with long fractions must not stall the chip's steps.
    void chipPoweredUpAtAnyMomentRuns()
    {
        QTemporaryDir dir;
        QVERIFY(WriteFlashFile(dir.path().toStdString(), fixture("blink.hex")));
        TestClock clock;
        clock.advance(3 * 86'400'000 + 16.279883);
        VirtualKit kit(clock);
        VirtualChip chip(dir.path().toStdString(), kit.pins());
        kit.attach(&chip);
        int toggles = 0;
        const auto watch = chip.bus().subscribe(0, [&toggles](const PinEvent& e) { toggles += e.drive.has_value(); });
        clock.advance(1100);
        kit.catchUp();
        // After the 64 ms start-up: PB0 an output (low), at once high, then a toggle every
        // 250 ms: at 314, 564, 814 and 1064 ms.
        QCOMPARE(toggles, 6);
    }
};

QTEST_MAIN(TestKitPrograms)
#include "test_kitprograms.moc"
