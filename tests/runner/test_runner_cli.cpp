// korvalin-run as a teacher or a CI job calls it: exit codes, messages, files written or left
// alone, and a class's folder of programs, with no display at all.

#include "tests/support/filecontents.h"
#include "tests/support/specialfile.h"
#include "tests/upload/hexfixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>

using namespace korvalin::test;

namespace {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// The program in `dir`, with no display to reach.
Outcome Run(const QStringList& args, const QString& dir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(KORVALIN_RUN), args);
    if (!p.waitForFinished(120'000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
        QString::fromUtf8(p.readAllStandardError())};
}

QString Hex(const char* name)
{
    return QStringLiteral(KORVALIN_AVR_BUILD_DIR "/%1.hex").arg(QLatin1String(name));
}

void Write(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

class TestRunnerCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("passed") << QStringList {Hex("kitdemo/hallo"), "--expect", "Hallo"} << 0 << "Hallo"
                                << "bestanden bei 0.";
        QTest::newRow("an expectation failed")
            << QStringList {Hex("kitdemo/hallo"), "--expect", "Tschüss", "--time", "0.4"} << 1 << "Hallo vom ATtiny85\r"
            << "nicht bestanden: \"Tschüss\" nicht empfangen; zuletzt empfangen: \"Hallo vom ATtiny85\"";
        QTest::newRow("sent as soon as the program runs, and echoed")
            << QStringList {Hex("kitdemo/echo"), "--send", "K", "--expect", "K"} << 0 << "K"
            << "bestanden";
        QTest::newRow("bytes in hex") << QStringList {Hex("kitdemo/hallo"), "--hex", "--expect", "Hal"} << 0
                                      << "48 61 6C\n"
                                      << "";
        QTest::newRow("the chip at the end")
            << QStringList {fixture("blink.hex"), "--report", "--time", "0.1"} << 0 << ""
            << "Zustand: läuft, 1 MHz\nTakt: 1.000 MHz\nPins: PB0 hoch";
        QTest::newRow("help in German") << QStringList {"--help"} << 0 << "Aufruf: korvalin-run"
                                        << "";
    }
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const Outcome r = Run(args, dir.path());
        QCOMPARE(r.code, code);
        QVERIFY2(out.isEmpty() || r.out.startsWith(out), qPrintable(r.out));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        // The chip lives in memory: no VirtualKit files in the folder it ran in.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList {});
    }

    // Bad input: exit 2, a message naming the problem, nothing run and nothing written over.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << QStringList {"fehlt.hex"} << "fehlt.hex: Datei nicht gefunden";
        QTest::newRow("refused HEX") << QStringList {"kaputt.hex"}
                                     << "kaputt.hex: Abgelehnt, Zeile 1: Prüfsumme 00 falsch, richtig FF";
        QTest::newRow("a folder") << QStringList {"ordner.hex"} << "ordner.hex: ein Verzeichnis";
        QTest::newRow("a FIFO") << QStringList {"fifo.hex"} << "fifo.hex: ";
        QTest::newRow("scenario syntax error") << QStringList {"--scenario", "falsch.txt", Hex("kitdemo/hallo")}
                                               << "falsch.txt, Zeile 2: unbekannter Befehl";
        QTest::newRow("scenario after the time") << QStringList {"--scenario", "spaet.txt", "--time", "1",
            Hex("kitdemo/hallo")} << "spaet.txt, Zeile 1: liegt nach dem Ende der Laufzeit";
        QTest::newRow("negative time") << QStringList {"--time", "-2", Hex("kitdemo/hallo")}
                                       << "--time: negative Zeit -2";
        QTest::newRow("unknown option") << QStringList {"--turbo", Hex("kitdemo/hallo")} << "unbekannte Option --turbo";
        QTest::newRow("scenario syntax error in a batch") << QStringList {"--junit", "alt.xml", "--scenario",
            "falsch.txt", Hex("kitdemo/hallo"), Hex("kitdemo/hallo")}
                                                          << "falsch.txt, Zeile 2: unbekannter Befehl";
        QTest::newRow("an output that is a folder") << QStringList {"--vcd", "ordner.hex", Hex("kitdemo/hallo")}
                                                    << "ordner.hex: ein Verzeichnis, wird nicht überschrieben";
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const std::filesystem::path d = dir.path().toStdString();
        Write(d / "kaputt.hex", ":010000000000\n:00000001FF\n");
        QVERIFY(MakeSpecialFile(d / "ordner.hex", "dir"));
        QVERIFY(MakeSpecialFile(d / "fifo.hex", "fifo"));
        Write(d / "falsch.txt", "warte auf \"Hallo\" bis 1 s\nspringe\n");
        Write(d / "spaet.txt", "erwarte PB0 hoch bei 2 s\n");
        for (const char* name : {"alt.log", "alt.vcd", "alt.xml"})
            Write(d / name, "alt");
        // One program's files, or a batch's: the row's own options come last and win.
        const QStringList files = args.contains(QStringLiteral("--junit"))
            ? QStringList {}
            : QStringList {"--serial-log", "alt.log", "--vcd", "alt.vcd"};
        const Outcome r = Run(files + args, dir.path());
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("korvalin-run: ") + message), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        for (const char* name : {"alt.log", "alt.vcd", "alt.xml"})
            QCOMPARE(FileContents(d / name), std::string("alt"));
    }

    // A run's files: the serial log holds what came, the VCD the pins.
    void filesOfOneRun()
    {
        QTemporaryDir dir;
        const Outcome r
            = Run({Hex("kitdemo/hallo"), "--time", "0.6", "--serial-log", "log.txt", "--vcd", "pins.vcd"}, dir.path());
        QCOMPARE(r.code, 0);
        const std::filesystem::path d = dir.path().toStdString();
        QCOMPARE(QString::fromStdString(FileContents(d / "log.txt")), r.out);
        const std::string vcd = FileContents(d / "pins.vcd");
        QVERIFY(vcd.find("$var wire 1 \" PB1 $end") != std::string::npos);
        QVERIFY(vcd.find("#600000000") != std::string::npos); // the end of the run
    }

    // A class's homework: one line per pupil in the order given, a summary, and a JUnit file.
    void classFolder()
    {
        QTemporaryDir dir;
        const std::filesystem::path d = dir.path().toStdString();
        std::filesystem::create_directory(d / "schueler");
        std::filesystem::copy_file(Hex("kitdemo/hallo").toStdString(), d / "schueler/anna.hex");
        std::filesystem::copy_file(fixture("blink.hex").toStdString(), d / "schueler/ben.hex");
        std::filesystem::copy_file(Hex("kitdemo/hallo").toStdString(), d / "schueler/cem.hex");
        Write(d / "aufgabe1.txt", "# Aufgabe 1: Begrüßung\nwarte auf \"Hallo vom ATtiny85\" bis 1 s\n");
        const Outcome r = Run({"--scenario", "aufgabe1.txt", "--junit", "ergebnis.xml", "schueler/anna.hex",
                                  "schueler/ben.hex", "schueler/cem.hex"},
            dir.path());
        QCOMPARE(r.code, 1);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith("schueler/anna.hex: bestanden ("), qPrintable(r.out));
        QCOMPARE(lines[1],
            QStringLiteral(
                "schueler/ben.hex: nicht bestanden: Zeile 2 \u201Ewarte auf \"Hallo vom ATtiny85\" bis 1 s\u201C: "
                "nicht empfangen bis 1.000 s; nichts empfangen (1.000 s)"));
        QVERIFY(lines[2].startsWith("schueler/cem.hex: bestanden ("));
        QCOMPARE(lines[3], QStringLiteral("2 von 3 bestanden, 1 nicht bestanden"));

        QFile junit(dir.filePath("ergebnis.xml"));
        QVERIFY(junit.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&junit);
        QStringList cases;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
                cases << xml.attributes().value("name").toString();
            else if (xml.isStartElement() && xml.name() == QLatin1String("failure"))
                cases.last() += QStringLiteral(" failed");
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(cases, (QStringList {"schueler/anna.hex", "schueler/ben.hex failed", "schueler/cem.hex"}));
    }
};

QTEST_GUILESS_MAIN(TestRunnerCli)
#include "test_runner_cli.moc"
