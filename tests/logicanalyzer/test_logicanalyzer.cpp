// The logic analyzer: the capture of the kit's wires, its ring, the drawing's columns, the
// serial decoding and the VCD export, judged by sigrok-cli where it is installed.

#include "app/kitwindow.h"
#include "app/logicwindow.h"
#include "isp/cyclegate.h"
#include "logicanalyzer/columns.h"
#include "logicanalyzer/navigate.h"
#include "logicanalyzer/recorder.h"
#include "logicanalyzer/uartdecode.h"
#include "logicanalyzer/vcd.h"
#include "storage/filewriter.h"
#include "tests/support/filecontents.h"
#include "tests/support/kitbench.h"
#include "tests/support/oracle.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <set>
#include <sys/stat.h>

using namespace korvalin;
using namespace korvalin::test;
using logic::Picos;

namespace {

constexpr Picos Us = 1'000'000;
constexpr Picos Ms = 1'000 * Us;

// The virtual kit running a program from avr/, with the recorder on its wires.
struct Rig {
    explicit Rig(const char* program)
        : ok(WriteFlashFile(dir.path().toStdString(), AvrHex(program)))
    {
    }
    void idle(double ms)
    {
        // In slices, as the window's ticker runs it.
        for (double done = 0; done < ms; done += 10) {
            bench.clock.advance(std::min(10.0, ms - done));
            bench.kit.catchUp();
        }
        recorder.poll();
    }
    // The times of one lane's edges, rising or falling.
    std::vector<Picos> edges(int lane, bool rising) const
    {
        std::vector<Picos> out;
        const auto& c = recorder.capture();
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c.lane(i) == lane && ((c.levelsAfter(i) >> lane) & 1) == rising)
                out.push_back(c.time(i));
        return out;
    }

    QTemporaryDir dir;
    bool ok;
    KitBench bench {dir.path().toStdString()};
    logic::Recorder& recorder = bench.station.recorder();
};

// A VCD's changes of one identifier code, in the file's time units.
std::vector<std::pair<Picos, char>> VcdChanges(const std::string& text, char code)
{
    std::vector<std::pair<Picos, char>> out;
    Picos now = 0;
    bool body = false;
    for (const auto& line : QString::fromStdString(text).split(QChar('\n'))) {
        if (line == QStringLiteral("$enddefinitions $end"))
            body = true;
        else if (body && line.startsWith(QChar('#')))
            now = line.mid(1).toLongLong();
        else if (body && line.size() == 2 && line[1] == QChar(code) && line[0] != QChar('$'))
            out.emplace_back(now, line[0].toLatin1());
    }
    return out;
}

// A capture by hand: PB0 toggling every `period`, and one pulse on PB3 of `pulse` at `at`.
logic::Capture Pattern(Picos period, Picos end, Picos at, Picos pulse, std::size_t bytes = logic::Capture::DefaultBytes)
{
    logic::Capture c(bytes);
    c.start(0, 0x20);
    bool high = false;
    bool pulsed = false;
    for (Picos t = period; t < end; t += period) {
        if (!pulsed && t > at) {
            c.edge(3, true, at, true);
            c.edge(3, false, at + pulse, true);
            pulsed = true;
        }
        high = !high;
        c.edge(0, high, t, true);
    }
    c.stop(end);
    return c;
}

} // namespace

class TestLogicAnalyzer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timer0PwmEdgesAreExactInCaptureAndVcd();
    void sigrokReadsHalloFromTheVcd();
    void ringDropsTheOldestAndCounts();
    void onePulseShowsAtEveryZoom_data();
    void onePulseShowsAtEveryZoom();
    void unwritablePathKeepsTheCapture_data();
    void unwritablePathKeepsTheCapture();
    void recordsWithTheWindowsClosedAndReportsSaveErrors();
    void edgeStepsFindTheRarePulseAmongMany_data();
    void edgeStepsFindTheRarePulseAmongMany();
    void searchAndByteStepsShowTheText();
    void followingShowsTheNewestEdges();
    void axisLabelsStayWhole_data();
    void axisLabelsStayWhole();
    void recordFollowsTheButtonWhateverPressesIt_data();
    void recordFollowsTheButtonWhateverPressesIt();
};

void TestLogicAnalyzer::timer0PwmEdgesAreExactInCaptureAndVcd()
{
    Rig r("tests/logic_pwm");
    QVERIFY(r.ok);
    r.idle(100); // past the start-up delay
    r.recorder.start();
    r.idle(5);
    r.recorder.stop();

    // Fast PWM at 1 MHz without prescaler, OCR0A = 64: up every 256 cycles, high for 65.
    const auto rises = r.edges(0, true);
    const auto falls = r.edges(0, false);
    QVERIFY(rises.size() >= 15);
    for (std::size_t i = 1; i < rises.size(); ++i)
        QCOMPARE(rises[i] - rises[i - 1], 256 * Us);
    for (Picos rise : rises) {
        const auto fall = std::upper_bound(falls.begin(), falls.end(), rise);
        if (fall != falls.end())
            QCOMPARE(*fall - rise, 65 * Us);
    }

    // The same edges in the file, in whole nanoseconds from its origin.
    const auto& c = r.recorder.capture();
    QCOMPARE(logic::VcdUnit(c), Picos {1000});
    const std::string vcd = logic::VcdText(c, 0);
    QVERIFY(vcd.find("$timescale 1 ns $end") != std::string::npos);
    QVERIFY(vcd.find("$var wire 1 ! PB0 $end") != std::string::npos);
    QVERIFY(vcd.find("$var wire 1 ( RESET $end") != std::string::npos);
    QVERIFY(vcd.find("$date\n    1970-01-01 00:00:00 UTC\n$end") != std::string::npos);
    QCOMPARE(vcd.back(), '\n');
    std::vector<Picos> fileRises;
    for (const auto& [t, v] : VcdChanges(vcd, '!'))
        if (v == '1' && t > 0)
            fileRises.push_back(logic::VcdOrigin(c) + t * 1000);
    QCOMPARE(fileRises, rises);
}

void TestLogicAnalyzer::sigrokReadsHalloFromTheVcd()
{
    Rig r("kitdemo/hallo");
    QVERIFY(r.ok);
    r.recorder.start();
    r.idle(700); // start-up and at least one greeting
    for (char ch : {'O', 'K'})
        r.bench.com.portWriteByte(ch);
    r.idle(10);
    r.recorder.stop();

    // The PC's bytes on PB2.
    logic::UartTrace pb2(2, r.recorder.portFormat());
    pb2.update(r.recorder.capture());
    QCOMPARE(pb2.bytes().size(), std::size_t {2});
    QCOMPARE(pb2.bytes()[0].value, std::uint8_t {'O'});
    QCOMPARE(pb2.bytes()[1].value, std::uint8_t {'K'});

    // Our own lanes read it, and a wrong rate shows framing errors.
    logic::UartTrace pb1(1, r.recorder.portFormat());
    pb1.update(r.recorder.capture());
    QString text;
    for (const auto& b : pb1.bytes()) {
        QVERIFY(!b.framingError);
        text += QChar::fromLatin1(static_cast<char>(b.value));
    }
    QVERIFY2(text.contains(QStringLiteral("Hallo vom ATtiny85\r")), qPrintable(text));
    logic::UartTrace fast(1, {19200, 'N', 8, 10});
    fast.update(r.recorder.capture());
    QVERIFY(std::any_of(fast.bytes().begin(), fast.bytes().end(), [](const auto& b) { return b.framingError; }));

    const QString file = r.dir.filePath(QStringLiteral("hallo.vcd"));
    QCOMPARE(QString::fromStdString(logic::WriteVcd(r.recorder.capture(), file.toStdString(), std::time(nullptr))),
        QString());
    const QString sigrok = QStandardPaths::findExecutable(QStringLiteral("sigrok-cli"));
    if (sigrok.isEmpty())
        KORVALIN_ORACLE_MISSING("sigrok-cli is not installed (scripts/dev.sh installs it)");
    // The file holds nanoseconds; sigrok takes every unit as a sample, so it reads them at
    // 1 MHz, plenty for 9600 baud.
    QProcess p;
    p.start(sigrok,
        {QStringLiteral("-i"), file, QStringLiteral("-I"), QStringLiteral("vcd:downsample=1000"), QStringLiteral("-P"),
            QStringLiteral("uart:rx=PB1:baudrate=9600:format=ascii"), QStringLiteral("-A"),
            QStringLiteral("uart=rx-data")});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    QString decoded;
    for (const auto& line : QString::fromLatin1(p.readAllStandardOutput()).split(QChar('\n'))) {
        const int colon = line.indexOf(QStringLiteral(": "));
        if (colon >= 0)
            decoded += line.mid(colon + 2);
    }
    QVERIFY2(decoded.contains(QStringLiteral("Hallo vom ATtiny85")),
        qPrintable(decoded + QString::fromLatin1(p.readAllStandardError())));
}

void TestLogicAnalyzer::ringDropsTheOldestAndCounts()
{
    logic::Capture c(256 * 1024);
    QVERIFY(c.memoryBytes() <= c.maxBytes());
    const std::size_t capacity = c.capacity();
    const std::size_t total = 2 * capacity + 1234;
    // The blocks catch up with the edges when time advances: after a few edges, after a
    // backlog longer than the ring, and not at all for the last ones.
    const std::set<std::size_t> advances {1000, 1037, 1037 + capacity + 501, total - 3001};
    // An edge every 10 ns, mostly on PB0, seldom on PB1, PB3 and PB4. PB2 changes only in
    // the two edges before each advance: a block that the next advance goes on with must
    // keep them.
    std::mt19937 random(7);
    const auto someLane = [&](std::size_t i) {
        if (advances.count(i + 1) || advances.count(i + 2))
            return 2;
        const auto r = random() % 1'000;
        return r < 5 ? 3 : r < 35 ? 1 : r < 100 ? 4 : 0;
    };
    c.start(0, 0);
    std::vector<std::pair<Picos, std::uint8_t>> all; // each edge's time and levels after it
    std::uint8_t levels = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const int lane = someLane(i);
        levels ^= static_cast<std::uint8_t>(1u << lane);
        const auto t = static_cast<Picos>(i + 1) * 10'000;
        c.edge(lane, (levels >> lane) & 1, t, true);
        all.emplace_back(t, levels);
        if (advances.count(i + 1))
            c.advance(t);
    }
    QCOMPARE(c.size(), capacity);
    QCOMPARE(c.dropped(), static_cast<std::uint64_t>(total - capacity));
    // What is kept starts where the newest dropped edge left the lanes.
    const auto& lastDropped = all[total - capacity - 1];
    QCOMPARE(c.firstTime(), lastDropped.first);
    QCOMPARE(c.firstLevels(), lastDropped.second);
    for (std::size_t i = 0; i < capacity; i += 777) {
        QCOMPARE(c.time(i), all[total - capacity + i].first);
        QCOMPARE(c.levelsAfter(i), all[total - capacity + i].second);
    }
    // The blocks that answer "which lanes change here" agree with the edges after the wrap,
    // before and after the last edges reach them.
    for (const bool stopped : {false, true}) {
        if (stopped)
            c.stop(all.back().first);
        for (int k = 0; k < 3000; ++k) {
            // Spans from one edge to the whole ring, as the view's columns ask at every zoom.
            const std::size_t a = random() % capacity;
            const std::size_t b = a + random() % std::min(capacity - a + 1, std::size_t {2} << random() % 16);
            std::uint8_t expected = 0;
            for (std::size_t i = a; i < b; ++i)
                expected |= c.levelsAfter(i) ^ c.levelsBefore(i);
            QCOMPARE(c.changesIn(a, b), expected);
        }
        // The whole blocks around each advance that is still kept.
        for (const std::size_t seq : advances) {
            for (const std::size_t block : {16, 256, 4096}) {
                const std::size_t from = seq / block * block;
                if (from < c.dropped() || from + block > total)
                    continue;
                const std::size_t a = from - c.dropped();
                std::uint8_t expected = 0;
                for (std::size_t i = a; i < a + block; ++i)
                    expected |= c.levelsAfter(i) ^ c.levelsBefore(i);
                QCOMPARE(c.changesIn(a, a + block), expected);
            }
        }
    }
}

void TestLogicAnalyzer::onePulseShowsAtEveryZoom_data()
{
    QTest::addColumn<Picos>("span");
    QTest::addColumn<double>("share"); // where in the view the pulse lies
    QTest::newRow("1 us, middle") << Us << 0.5;
    QTest::newRow("1 us, left edge") << Us << 0.0;
    QTest::newRow("1 ms") << Ms << 0.31;
    QTest::newRow("100 ms") << 100 * Ms << 0.77;
    QTest::newRow("10 s, whole capture") << 10'000 * Ms << 0.5;
}

void TestLogicAnalyzer::onePulseShowsAtEveryZoom()
{
    QFETCH(Picos, span);
    QFETCH(double, share);
    // One cycle at 8 MHz on PB3, amid two million edges on PB0.
    constexpr Picos cycle = 125'000;
    const Picos at = 5'000 * Ms + 3 * cycle;
    static const logic::Capture c = Pattern(5 * Us, 10'000 * Ms, at, cycle);
    constexpr int width = 900;
    const Picos left = at - static_cast<Picos>(share * static_cast<double>(span));
    std::vector<logic::Column> columns;
    const double perColumn = static_cast<double>(span) / width;
    logic::ReduceColumns(c, left, perColumn, width, columns);
    constexpr std::uint8_t pb3 = 1u << 3;
    for (int x = 0; x < width; ++x) {
        const Picos c0 = left + static_cast<Picos>(std::llround(x * perColumn));
        const Picos c1 = left + static_cast<Picos>(std::llround((x + 1) * perColumn));
        const bool covers = c0 < at + cycle && c1 > at;
        const auto& col = columns[static_cast<std::size_t>(x)];
        QVERIFY2(bool(col.high & pb3) == covers, qPrintable(QStringLiteral("column %1").arg(x)));
        QVERIFY(col.low & pb3 || (c0 >= at && c1 <= at + cycle));
        // RESET stays high throughout.
        QVERIFY((col.high & 0x20) && !(col.low & 0x20));
    }
}

void TestLogicAnalyzer::unwritablePathKeepsTheCapture_data()
{
    QTest::addColumn<QString>("path"); // relative to a fresh directory
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("freeBytes"); // on the disk; -1: as much as it has
    QTest::newRow("missing folder") << QStringLiteral("fehlt/a.vcd") << QStringLiteral("den Ordner gibt es nicht")
                                    << -1;
    QTest::newRow("a folder") << QStringLiteral("ordner") << QStringLiteral("das ist ein Ordner") << -1;
    QTest::newRow("under a file") << QStringLiteral("datei/a.vcd") << QStringLiteral("den Ordner gibt es nicht") << -1;
    QTest::newRow("a fifo") << QStringLiteral("fifo") << QStringLiteral("das ist keine gewöhnliche Datei") << -1;
    QTest::newRow("link to a fifo") << QStringLiteral("link") << QStringLiteral("das ist keine gewöhnliche Datei")
                                    << -1;
    QTest::newRow("full disk, over an old file")
        << QStringLiteral("alt.vcd") << QStringLiteral("der Datenträger ist voll") << 100;
}

void TestLogicAnalyzer::unwritablePathKeepsTheCapture()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(int, freeBytes);
    QTemporaryDir dir;
    const auto root = dir.path().toStdString();
    std::filesystem::create_directory(root + "/ordner");
    QFile(dir.filePath(QStringLiteral("datei"))).open(QIODevice::WriteOnly);
    QCOMPARE(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(root + "/fifo", root + "/link");
    const std::string old = "$comment die Aufnahme von gestern $end\n";
    QVERIFY(WriteFileSafely(root + "/alt.vcd", old.data(), old.size()));

    const logic::Capture c = Pattern(10 * Us, Ms, 500 * Us, 125'000);
    const std::string before = logic::VcdText(c, 0);
    const QString target = dir.filePath(path);
    if (freeBytes >= 0)
        InjectedWriteFaults().freeBytes = freeBytes;
    const QString error = QString::fromStdString(logic::WriteVcd(c, target.toStdString(), 0));
    InjectedWriteFaults() = {};
    QCOMPARE(FileContents(root + "/alt.vcd"), old);
    QCOMPARE(error,
        QStringLiteral(
            "Die Aufnahme konnte nicht als \u201E%1\u201C gespeichert werden: %2. Die Aufnahme bleibt erhalten.")
            .arg(target, reason));
    QCOMPARE(logic::VcdText(c, 0), before);
    // No temporary file left behind.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5);
}

void TestLogicAnalyzer::recordsWithTheWindowsClosedAndReportsSaveErrors()
{
    QTemporaryDir dir;
    QVERIFY(WriteFlashFile(dir.path().toStdString(), AvrHex("tests/logic_pwm")));
    KitBench bench(dir.path().toStdString());
    KitWindow kitWindow(bench.station);
    kitWindow.show();
    QCOMPARE(kitWindow.LogicButton->text(), QStringLiteral("Logikanalysator ..."));
    kitWindow.LogicButton->click();
    LogicWindow& window = *kitWindow.Logic;
    QVERIFY(window.isVisible());
    bench.clock.advance(100); // past the start-up delay
    bench.kit.catchUp();
    window.AutoStop->setChecked(true);
    window.AutoStopSeconds->setValue(0.05);
    window.RecordButton->click();
    QVERIFY(window.recorder().running());
    // Both windows closed: the chip runs on under the ticker and every edge is taken.
    window.close();
    kitWindow.close();
    for (int i = 0; i < 20; ++i) {
        bench.clock.advance(10);
        bench.kit.catchUp();
    }
    window.refresh();
    QVERIFY(!window.recorder().running());
    QVERIFY(!window.RecordButton->isChecked());
    const auto& c = window.recorder().capture();
    QCOMPARE(c.endTime() - c.startTime(), 50 * Ms);
    QVERIFY(c.size() > 100);

    QString reported;
    window.reportError = [&](const QString& text) { reported = text; };
    window.chooseFile = [&] { return std::optional<QString>(dir.filePath(QStringLiteral("fehlt/a.vcd"))); };
    const std::size_t kept = c.size();
    window.SaveButton->click();
    QVERIFY(reported.startsWith(QStringLiteral("Die Aufnahme konnte nicht als")));
    QCOMPARE(c.size(), kept);
    window.chooseFile = [&] { return std::optional<QString>(dir.filePath(QStringLiteral("a.vcd"))); };
    reported.clear();
    window.SaveButton->click();
    QCOMPARE(reported, QString());
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("a.vcd"))));
}

// A pulse on PB3 among 100 000 edges of PB0: each step lands on the right edge, exactly.
void TestLogicAnalyzer::edgeStepsFindTheRarePulseAmongMany_data()
{
    QTest::addColumn<int>("lane");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<Picos>("from");
    QTest::addColumn<Picos>("expected"); // -1: none
    const Picos at = 37 * Ms, pulse = 3 * Us;
    QTest::newRow("PB3 rises, from the start") << 3 << true << Picos {0} << at;
    QTest::newRow("PB3 falls, from its rise") << 3 << true << at << at + pulse;
    QTest::newRow("PB3: none after its fall") << 3 << true << at + pulse << Picos {-1};
    QTest::newRow("PB3 falls, back from the end") << 3 << false << 100 * Ms << at + pulse;
    QTest::newRow("PB3 rises, back from its fall") << 3 << false << at + pulse << at;
    QTest::newRow("PB3: none before its rise") << 3 << false << at << Picos {-1};
    QTest::newRow("PB0: the next toggle") << 0 << true << 5 * Us + Us / 2 << 6 * Us;
    QTest::newRow("PB0: the one before") << 0 << false << 6 * Us << 5 * Us;
    QTest::newRow("PB4 never changes") << 4 << true << Picos {0} << Picos {-1};
}

void TestLogicAnalyzer::edgeStepsFindTheRarePulseAmongMany()
{
    QFETCH(int, lane);
    QFETCH(bool, forward);
    QFETCH(Picos, from);
    QFETCH(Picos, expected);
    const logic::Capture c = Pattern(Us, 100 * Ms, 37 * Ms, 3 * Us);
    QVERIFY(c.size() > 99'000);
    const auto t = forward ? logic::NextEdge(c, lane, from) : logic::PreviousEdge(c, lane, from);
    QCOMPARE(t.value_or(-1), expected);
}

// pwmhallo's "Hallo" among its PWM: the search shows it readable, the byte steps go through
// its characters, and a text that is not there is said to be missing.
void TestLogicAnalyzer::searchAndByteStepsShowTheText()
{
    Rig rig("kitdemo/pwmhallo");
    QVERIFY(rig.ok);
    LogicWindow window(rig.recorder);
    window.resize(980, 420);
    window.show();
    rig.idle(100);
    window.setRecording(true);
    rig.idle(600);
    window.setRecording(false);
    window.View->zoomAll();
    QVERIFY(window.View->span() > 500 * Ms);

    window.SearchEdit->setText(QStringLiteral("Hallo"));
    QTest::keyClick(window.SearchEdit, Qt::Key_Return);
    QVERIFY(window.View->cursorA && window.View->cursorB);
    const Picos start = *window.View->cursorA, end = *window.View->cursorB;
    const auto* h = logic::NextByte(window.toPc(), start - 1);
    QVERIFY(h && h->start == start && h->value == 'H');
    QVERIFY(window.View->left() <= start && end <= window.View->left() + window.View->span());
    // Readable: each character's box at least 40 pixels wide.
    QVERIFY((h->end - h->start) * window.View->traceWidth() / window.View->span() >= 40);

    // The next search finds the next greeting, 20 ms and a line later.
    QVERIFY(window.findText(QStringLiteral("Hallo")));
    QVERIFY(*window.View->cursorA > end);
    const Picos second = *window.View->cursorA;
    QString read;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(window.jumpToByte(true));
        read += QChar::fromLatin1(static_cast<char>(logic::NextByte(window.toPc(), *window.View->cursorA - 1)->value));
    }
    QCOMPARE(read, QStringLiteral("allo\r"));
    for (int i = 0; i < 5; ++i)
        QVERIFY(window.jumpToByte(false));
    QCOMPARE(*window.View->cursorA, second);

    QVERIFY(!window.findText(QStringLiteral("Tschüss")));
    QCOMPARE(window.SearchLabel->text(), QStringLiteral("\"Tschüss\" nicht gefunden"));
}

// A program that sends now and then: while recording, the view holds its newest edges, not
// the flat line after them.
void TestLogicAnalyzer::followingShowsTheNewestEdges()
{
    logic::Capture c;
    c.start(0, 0x3F);
    c.edge(1, false, 100 * Ms, true);
    c.edge(1, true, 101 * Ms, true);
    c.advance(450 * Ms);
    const Picos span = 10 * Ms;
    const Picos right = logic::FollowRight(c, span);
    QVERIFY(right - span <= 101 * Ms && 101 * Ms <= right);
    QCOMPARE(right, 101 * Ms + span / 5);
    // Busy to the end: the newest time.
    c.edge(1, false, 449 * Ms, true);
    QCOMPARE(logic::FollowRight(c, span), 450 * Ms);
}

void TestLogicAnalyzer::axisLabelsStayWhole_data()
{
    QTest::addColumn<int>("tick");
    QTest::addColumn<int>("viewWidth");
    QTest::addColumn<int>("expected"); // -1: not drawn
    // A label 40 pixels wide; the traces start at x = 90.
    QTest::newRow("room on the right") << 400 << 900 << 402;
    QTest::newRow("just fits on the right") << 858 << 900 << 860;
    QTest::newRow("at the right edge: left of the tick") << 880 << 900 << 838;
    QTest::newRow("no room either side") << 120 << 150 << -1;
}

void TestLogicAnalyzer::axisLabelsStayWhole()
{
    QFETCH(int, tick);
    QFETCH(int, viewWidth);
    QFETCH(int, expected);
    const auto x = LogicView::AxisLabelX(tick, 40, viewWidth);
    QCOMPARE(x.value_or(-1), expected);
    if (x)
        QVERIFY(*x >= LogicView::NameWidth && *x + 40 <= viewWidth);
}

void TestLogicAnalyzer::recordFollowsTheButtonWhateverPressesIt_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("mouse click") << 0;
    // A screen reader's toggle action sets the state without a click.
    QTest::newRow("setChecked, as a screen reader does") << 1;
    QTest::newRow("toggle") << 2;
}

void TestLogicAnalyzer::recordFollowsTheButtonWhateverPressesIt()
{
    QFETCH(int, how);
    Rig rig("tests/logic_pwm");
    QVERIFY(rig.ok);
    LogicWindow window(rig.bench.station.recorder());
    auto press = [&](bool on) {
        switch (how) {
        case 0: window.RecordButton->click(); break;
        case 1: window.RecordButton->setChecked(on); break;
        case 2: window.RecordButton->toggle(); break;
        }
    };
    press(true);
    QVERIFY(window.RecordButton->isChecked());
    QVERIFY(window.recorder().running());
    press(false);
    QVERIFY(!window.RecordButton->isChecked());
    QVERIFY(!window.recorder().running());
}

QTEST_MAIN(TestLogicAnalyzer)
#include "test_logicanalyzer.moc"
