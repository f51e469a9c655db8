// The virtual kit without a window, as korvalin-run drives it: runs, expectations,
// scenarios, batches and their reports, on the kit's own objects and the test clock.

#include "logicanalyzer/recorder.h"
#include "logicanalyzer/vcd.h"
#include "runner/batch.h"
#include "runner/options.h"
#include "terminal/terminallogic.h"
#include "tests/support/kitbench.h"
#include "tests/upload/hexfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QXmlStreamReader>

using namespace korvalin;
using namespace korvalin::runner;
using namespace korvalin::test;

namespace {

std::string Program(const QString& name)
{
    return name.endsWith(QStringLiteral(".hex")) ? fixture(qPrintable(name)).toStdString()
                                                 : AvrHex(qPrintable(name)).toStdString();
}

RunResult RunScenario(const char* scenario, const std::string& program, RunSetup setup = {})
{
    const ScenarioParse parse = ParseScenario(scenario);
    if (!parse.error.empty()) {
        RunResult r;
        r.outcome = RunResult::Outcome::Refused;
        r.refusal = parse.error;
        return r;
    }
    setup.scenario = parse.scenario;
    setup.record = setup.scenario.needsRecording();
    setup.timeMs = std::max(setup.timeMs, setup.scenario.lastTime());
    return RunFile(setup, program);
}

QString Failures(const RunResult& r)
{
    QStringList all;
    for (const auto& f : r.failures)
        all << QString::fromStdString(f);
    return all.join(QLatin1Char('\n')) + QString::fromStdString(r.refusal);
}

// The receive memos' lines after taking `bytes`, as the Terminal tab shows them.
QStringList TerminalLines(const TerminalReceiver& rx)
{
    QStringList lines;
    for (std::size_t i = 0; i < rx.binIn.size(); ++i)
        lines << QString::fromStdString(rx.binIn.line(i));
    for (std::size_t i = 0; i < rx.textIn.size(); ++i)
        lines << QString::fromStdString(rx.textIn.line(i));
    return lines;
}

} // namespace

class TestRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void expectations_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("expects");
        QTest::addColumn<QStringList>("fails");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("endsByMs");
        const int passed = int(RunResult::Outcome::Passed);
        const int failed = int(RunResult::Outcome::Failed);
        QTest::newRow("hallo: \"Hallo\" passes and stops there")
            << "kitdemo/hallo" << QStringList {"Hallo"} << QStringList {} << passed << "" << 100.0;
        QTest::newRow("hallo: \"Tschüss\" fails, naming it and the last line")
            << "kitdemo/hallo" << QStringList {"Tschüss"} << QStringList {} << failed
            << "\"Tschüss\" nicht empfangen; zuletzt empfangen: \"Hallo vom ATtiny85\"" << 2000.0;
        QTest::newRow("texts in order: the second after the first")
            << "kitdemo/hallo" << QStringList {"ATtiny85", "Hallo"} << QStringList {} << passed << "" << 700.0;
        QTest::newRow("a forbidden text ends the run at once")
            << "kitdemo/hallo" << QStringList {"Tschüss"} << QStringList {"vom"} << failed << "\"vom\" empfangen bei"
            << 100.0;
        QTest::newRow("no expectations: the run ends at its time and passes")
            << "kitdemo/hallo" << QStringList {} << QStringList {} << passed << "" << 2000.0;
        QTest::newRow("a program that never prints ends at its time")
            << "blink.hex" << QStringList {"Hallo"} << QStringList {} << failed
            << "\"Hallo\" nicht empfangen; nichts empfangen" << 2000.0;
        QTest::newRow("a program that sleeps forever ends at its time")
            << "tests/window_sleep" << QStringList {"x"} << QStringList {} << failed << "nichts empfangen" << 2000.0;
    }
    void expectations()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, expects);
        QFETCH(QStringList, fails);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        QFETCH(double, endsByMs);
        RunSetup setup;
        for (const auto& e : expects)
            setup.expects.push_back(e.toStdString());
        for (const auto& f : fails)
            setup.fails.push_back(f.toStdString());
        const RunResult r = RunFile(setup, Program(program));
        QCOMPARE(int(r.outcome), outcome);
        QVERIFY2(QString::fromStdString(r.reason()).contains(message), qPrintable(Failures(r)));
        QVERIFY2(r.reachedMs <= endsByMs, qPrintable(QString::number(r.reachedMs)));
        if (endsByMs == 2000.0)
            QCOMPARE(r.reachedMs, 2000.0);
    }

    void scenarios_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("eightMHz");
        QTest::addColumn<QString>("failure"); // empty: passes
        // blink.hex toggles PB0 every 250 ms at 1 MHz.
        QTest::newRow("blink: period 500 ms") << "blink.hex"
                                              << "erwarte PB0 Periode 500 ms ± 1 %" << false << "";
        QTest::newRow("blink: a wrong period fails, with the measured one")
            << "blink.hex"
            << "erwarte PB0 Periode 400 ms ± 5 % von 0,1 s bis 2 s" << false
            << "Zeile 1 \u201Eerwarte PB0 Periode 400 ms ± 5 % von 0,1 s bis 2 s\u201C: gemessen 500.010 ms über 2 "
               "Perioden";
        QTest::newRow("blink: without a span, from the program's first edge")
            << "blink.hex"
            << "erwarte PB0 Periode 400 ms ± 1 %" << false << "gemessen 500.010 ms über 3 Perioden";
        QTest::newRow("blink: 2 Hz, duty cycle 50 %")
            << "blink.hex"
            << "erwarte PB0 Frequenz 2 Hz +- 0.01 Hz\nerwarte PB0 Tastgrad 50 % ± 0.5 %" << false << "";
        QTest::newRow("blink: a wrong duty cycle names its line")
            << "blink.hex"
            << "# LED\n\nerwarte PB0 Tastgrad 30 % ± 5 %" << false << "Zeile 3";
        QTest::newRow("blink at 8 MHz runs eight times as fast")
            << "blink.hex"
            << "erwarte PB0 Periode 62.5 ms ± 0.1 ms" << true << "";
        QTest::newRow("a pin that never changes has no period")
            << "blink.hex"
            << "erwarte PB1 Periode 1 ms ± 1 %" << false << "keine ganze Periode";
        QTest::newRow("levels: PB0 high in its first half period, low in its second")
            << "blink.hex"
            << "erwarte PB0 hoch bei 0.2 s\nerwarte PB0 tief bei 0.4 s" << false << "";
        QTest::newRow("a wrong level says what it was")
            << "blink.hex"
            << "erwarte PB0 tief bei 0.2 s" << false << "Zeile 1 \u201Eerwarte PB0 tief bei 0.2 s\u201C: hoch";
        QTest::newRow("the RC filter on PB4 follows PB0")
            << "blink.hex"
            << "erwarte PB4 Spannung 5 V ± 0.05 V bei 0.3 s\nerwarte PB4 Spannung 0 V ± 0.05 V bei 0.55 s" << false
            << "";
        QTest::newRow("the button holds PB2 low while pressed")
            << "blink.hex"
            << "bei 0.5 s: taste drücken\nerwarte PB2 tief bei 0.6 s\nbei 0.7 s: taste loslassen\nerwarte PB2 hoch bei "
               "0.8 s"
            << false << "";
        QTest::newRow("the potentiometer held at a voltage")
            << "blink.hex"
            << "bei 0.1 s: poti 1,5 V\nerwarte PB3 Spannung 1.5 V ± 0.01 V bei 0.5 s" << false << "";
        QTest::newRow("asleep: a program in power-down") << "tests/window_sleep"
                                                         << "erwarte schläft bei 0.5 s" << false << "";
        QTest::newRow("a busy program is awake")
            << "blink.hex"
            << "erwarte schläft bei 0.5 s" << false << "Zeile 1 \u201Eerwarte schläft bei 0.5 s\u201C: wach";
        QTest::newRow("reset held: nothing until it is let go")
            << "kitdemo/hallo"
            << "bei 0 s: reset drücken\nbei 1 s: reset loslassen\nwarte auf \"Hallo\" bis 1.2 s\nwarte auf \"x\" bis "
               "0.9 s"
            << false << "Zeile 4 \u201Ewarte auf \"x\" bis 0.9 s\u201C: nicht empfangen bis 0.900 s";
        QTest::newRow("sent bytes come back from the echo")
            << "kitdemo/echo"
            << "bei 0.2 s: sende \"K\"\nbei 0.3 s: sende \"i\"\nwarte auf \"Ki\" bis 0.4 s" << false << "";
        QTest::newRow("a wait too short fails with what came")
            << "kitdemo/hallo"
            << "warte auf \"ATtiny85\" bis 0.07 s" << false << "zuletzt empfangen: \"Hallo\"";
    }
    void scenarios()
    {
        QFETCH(QString, program);
        QFETCH(QString, scenario);
        QFETCH(bool, eightMHz);
        QFETCH(QString, failure);
        RunSetup setup;
        if (eightMHz)
            setup.fuses = {0xE2, 0xD6, 0xFE};
        const RunResult r = RunScenario(qPrintable(scenario), Program(program), setup);
        QCOMPARE(r.outcome, failure.isEmpty() ? RunResult::Outcome::Passed : RunResult::Outcome::Failed);
        QVERIFY2(QString::fromStdString(r.reason()).contains(failure), qPrintable(Failures(r)));
    }

    // A scenario with every check in time stops at the last check; one failed step does not
    // hide the next.
    void scenarioStopsAfterItsLastCheckAndReportsEveryFailure()
    {
        const auto passed = RunScenario("warte auf \"Hallo\" bis 1 s\nbei 3 s: poti dreht", Program("kitdemo/hallo"));
        QCOMPARE(passed.outcome, RunResult::Outcome::Passed);
        QVERIFY(passed.reachedMs < 100);
        const auto failed = RunScenario(
            "erwarte PB0 hoch bei 0.4 s\nerwarte PB0 hoch bei 0.2 s\nerwarte PB0 hoch bei 0.9 s", Program("blink.hex"));
        QCOMPARE(failed.failures.size(), std::size_t {2});
        QVERIFY(failed.failures[0].starts_with("Zeile 1 "));
        QVERIFY(failed.failures[1].starts_with("Zeile 3 "));
    }

    void scenarioSyntax_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown command") << "# ok\nspringe 3 s"
                                         << "Zeile 2: unbekannter Befehl \"springe\"";
        QTest::newRow("time without unit") << "bei 2: poti 1 V"
                                           << "Zeile 1: Einheit fehlt nach 2 (s, ms oder µs)";
        QTest::newRow("unknown unit") << "warte auf \"a\" bis 2 h"
                                      << "Zeile 1: unbekannte Einheit \"h\"";
        QTest::newRow("text not closed") << "bei 1 s: sende \"abc"
                                         << "Zeile 1: Text ohne schließendes \"";
        QTest::newRow("broken escape") << "bei 1 s: sende \"\\q\""
                                       << "Zeile 1: unbekanntes Zeichen nach \\: q";
        QTest::newRow("negative time") << "erwarte PB0 hoch bei -1 s"
                                       << "Zeile 1: negative Zeit -1 s";
        QTest::newRow("span backwards") << "erwarte PB0 Periode 1 ms ± 1 % von 2 s bis 1 s"
                                        << "Zeile 1: die Spanne endet nicht nach ihrem Anfang";
        QTest::newRow("a pin the kit cannot drive") << "bei 1 s: PB3 hoch"
                                                    << "Zeile 1: das Kit treibt nur PB0";
        QTest::newRow("pot beyond the supply") << "bei 1 s: poti 6 V"
                                               << "Zeile 1: das Poti gibt 0 bis 5 V";
        QTest::newRow("voltage of a digital pin") << "erwarte PB1 Spannung 1 V ± 1 V bei 1 s"
                                                  << "Zeile 1: Spannungen gibt es an PB0, PB3 und PB4";
        QTest::newRow("words left over") << "erwarte schläft bei 1 s danach"
                                         << "Zeile 1: unerwartet: \"danach\"";
        QTest::newRow("tolerance missing") << "erwarte PB0 Periode 1 ms"
                                           << "Zeile 1: \"±\" (oder +-) mit der Toleranz fehlt";
        QTest::newRow("colon missing") << "bei 1 s poti 2 V"
                                       << "Zeile 1: \":\" nach der Zeit erwartet, nicht \"poti\"";
    }
    void scenarioSyntax()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const ScenarioParse parse = ParseScenario(text.toStdString());
        QVERIFY2(QString::fromStdString(parse.error).startsWith(error), parse.error.c_str());
        QVERIFY(parse.scenario.steps.empty());
    }

    void scenarioGrammar()
    {
        const ScenarioParse parse = ParseScenario("\xEF\xBB\xBF# Aufgabe 1\r\n"
                                                  "bei 500ms: poti 2,5 V   # halb\r\n"
                                                  "bei 1 s: sende \"x\\n\"\r\n"
                                                  "Erwarte PB0 Periode 500 ms ± 2 ms von 0.1 s bis 2 s\r\n"
                                                  "erwarte PB0 Frequenz 1 kHz ± 5 %\r\n"
                                                  "erwarte PB4 Spannung 1250 mV ± 0.1 V bei 250 µs\r\n");
        QCOMPARE(parse.error, std::string());
        const auto& s = parse.scenario.steps;
        QCOMPARE(s.size(), std::size_t {5});
        QCOMPARE(s[0].kind, Step::Kind::Pot);
        QCOMPARE(s[0].at, 500.0);
        QCOMPARE(s[0].value, 2.5);
        QCOMPARE(s[0].line, 2);
        QCOMPARE(s[1].text, std::string("x\n"));
        QCOMPARE(s[2].tolerance, 2.0);
        QVERIFY(!s[2].relative);
        QVERIFY(s[2].within(498) && !s[2].within(497.9));
        QCOMPARE(s[3].value, 1000.0);
        QVERIFY(s[3].relative && s[3].within(1050) && !s[3].within(1051));
        QVERIFY(std::isnan(s[3].at)); // the whole run
        QCOMPARE(s[4].value, 1.25);
        QCOMPARE(s[4].at, 0.25);
        QCOMPARE(s[4].source, std::string("erwarte PB4 Spannung 1250 mV ± 0.1 V bei 250 µs"));
        QCOMPARE(parse.scenario.lastTime(), 2000.0);
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("sound") << QStringList {"--time=3", "--fuses", "8mhz", "--send-at", "0.5:a\\r", "p.hex"} << "";
        QTest::newRow("fuses as bytes") << QStringList {"--fuses", "E2:D6:FE", "p.hex"} << "";
        QTest::newRow("negative time") << QStringList {"--time", "-1", "p.hex"} << "--time: negative Zeit -1";
        QTest::newRow("unknown option") << QStringList {"--schnell", "p.hex"} << "unbekannte Option --schnell";
        QTest::newRow("bad fuses") << QStringList {"--fuses", "16mhz", "p.hex"} << "--fuses braucht 1mhz, 8mhz";
        QTest::newRow("value missing") << QStringList {"p.hex", "--expect"} << "--expect braucht einen Wert";
        QTest::newRow("no program") << QStringList {"--time", "1"} << "kein Programm angegeben";
        QTest::newRow("one VCD for many programs")
            << QStringList {"--vcd", "a.vcd", "p.hex", "q.hex"} << "--vcd gilt nur für ein einzelnes Programm";
        QTest::newRow("pot beyond the supply")
            << QStringList {"--pot", "5.5", "p.hex"} << "--pot braucht eine Spannung";
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        std::vector<std::string> argv;
        for (const auto& a : args)
            argv.push_back(a.toStdString());
        const ParsedOptions parsed = ParseOptions(argv);
        QVERIFY2(QString::fromStdString(parsed.error).startsWith(error) && (error.isEmpty() == parsed.error.empty()),
            parsed.error.c_str());
        if (QTest::currentDataTag() == QLatin1String("sound")) {
            const RunSetup& s = parsed.options.setup;
            QCOMPARE(s.timeMs, 3000.0);
            QCOMPARE(s.fuses.low, std::uint8_t {0xE2});
            QCOMPARE(s.sends.size(), std::size_t {1});
            QCOMPARE(s.sends[0].atMs, 500.0);
            QCOMPARE(s.sends[0].bytes, std::string("a\r"));
        }
    }

    // The runner's bytes are the ones the window's Terminal takes from COM9 for the same run.
    void sameBytesAsTheTerminal()
    {
        QTemporaryDir dir;
        QVERIFY(WriteFlashFile(dir.path().toStdString(), AvrHex("kitdemo/hallo")));
        KitBench bench(dir.path().toStdString());
        TerminalReceiver window;
        for (int tick = 0; tick < 60; ++tick) { // Timer1's 20 ms
            bench.clock.advance(20);
            window.drain(bench.com);
        }
        RunSetup setup;
        setup.timeMs = 1200;
        const RunResult r = RunFile(setup, AvrHex("kitdemo/hallo").toStdString());
        TerminalReceiver runner;
        for (const char c : r.received)
            runner.take(static_cast<std::uint8_t>(c));
        QVERIFY(r.received.find("Hallo vom ATtiny85\r") != std::string::npos);
        QCOMPARE(TerminalLines(runner), TerminalLines(window));
    }

    // --vcd writes what the logic analyzer exports of the same run: same engine, same probe.
    void sameVcdAsTheAnalyzer()
    {
        QTemporaryDir dir;
        QVERIFY(WriteFlashFile(dir.path().toStdString(), AvrHex("kitdemo/pwmhallo")));
        KitBench bench(dir.path().toStdString());
        logic::Recorder recorder(bench.kit, *bench.chip);
        recorder.start();
        bench.clock.advance(300);
        bench.kit.catchUp();
        recorder.stop();
        const std::time_t date = 1'800'000'000;
        const std::string window = logic::VcdText(recorder.capture(), date);

        RunSetup setup;
        setup.timeMs = 300;
        setup.record = true;
        std::string runner;
        RunHooks hooks;
        hooks.recorded = [&](const logic::Capture& c) { runner = logic::VcdText(c, date); };
        RunFile(setup, AvrHex("kitdemo/pwmhallo").toStdString(), hooks);
        QVERIFY(window.size() > 3000); // a PWM and text
        QVERIFY(runner == window);
    }

    // Runs in parallel, results in the order of the files, each on a new chip.
    void batchKeepsTheOrderOfTheFiles()
    {
        RunSetup setup;
        setup.expects = {"Hallo"};
        const std::vector<std::string> files {
            Program("kitdemo/hallo"), Program("blink.hex"), "/keine/datei.hex", Program("kitdemo/hallo")};
        std::vector<std::size_t> told;
        const auto results = RunBatch(setup, files, 3, [&](std::size_t i, const RunResult&) { told.push_back(i); });
        QCOMPARE(told, (std::vector<std::size_t> {0, 1, 2, 3}));
        QCOMPARE(results[0].outcome, RunResult::Outcome::Passed);
        QCOMPARE(results[1].outcome, RunResult::Outcome::Failed);
        QCOMPARE(results[2].outcome, RunResult::Outcome::Refused);
        QCOMPARE(results[3].received, results[0].received);
        QCOMPARE(BatchExitCode(results), 2);
        QCOMPARE(Summary(results), std::string("2 von 4 bestanden, 1 nicht bestanden, 1 abgelehnt\n"));
        QCOMPARE(ResultLine("b.hex", results[1]),
            std::string("b.hex: nicht bestanden: \"Hallo\" nicht empfangen; nichts empfangen (2.000 s)\n"));
        QCOMPARE(ResultLine(files[2], results[2]), files[2] + ": abgelehnt: Datei nicht gefunden\n");
    }

    // What a garbled line delivers (stray bytes, controls, markup) still makes well-formed XML
    // and JSON that give the text back.
    void reportsCarryAnyBytes()
    {
        RunResult failed;
        failed.outcome = RunResult::Outcome::Failed;
        failed.failures = {"Zeile 2 \u201E<&>\u201C: tief", "zweiter"};
        failed.received = std::string("a<b&\x01\xFF\xC3\xA4\r\n", 10);
        RunResult refused;
        refused.outcome = RunResult::Outcome::Refused;
        refused.refusal = "x.hex: Abgelehnt, Zeile 1: Satz beginnt nicht mit ':'";
        const std::vector<std::string> files {"a&b.hex", "x.hex"};

        QXmlStreamReader xml(QByteArray::fromStdString(JunitXml("aufgabe1.txt", files, {failed, refused})));
        QStringList seen;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("testsuite"))
                seen << QStringLiteral("suite %1 %2 %3").arg(a.value("name"), a.value("failures"), a.value("errors"));
            else if (xml.name() == QLatin1String("testcase"))
                seen << QStringLiteral("case ") + a.value("name").toString();
            else if (xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error"))
                seen << xml.name().toString() + QLatin1Char(' ') + a.value("message").toString();
            else if (xml.name() == QLatin1String("system-out"))
                seen << xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(seen,
            (QStringList {"suite aufgabe1.txt 1 1", "case a&b.hex", "failure Zeile 2 \u201E<&>\u201C: tief",
                "Chipzeit: 0.000 s\na<b&\\x01\u00FF\u00E4\r\n", "case x.hex",
                "error x.hex: Abgelehnt, Zeile 1: Satz beginnt nicht mit ':'"}));

        QJsonParseError error;
        const auto json
            = QJsonDocument::fromJson(QByteArray::fromStdString(ResultsJson(files, {failed, refused})), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const auto first = json[QStringLiteral("programs")][0].toObject();
        QCOMPARE(first[QStringLiteral("received")].toString(), QStringLiteral("a<b&\u0001\u00FF\u00E4\r\n"));
        QCOMPARE(first[QStringLiteral("failures")].toArray().size(), 2);
        QCOMPARE(json[QStringLiteral("exit_code")].toInt(), 2);
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "test_runner.moc"
