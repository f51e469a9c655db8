/*
 * Unit tests for the serial monitor's pure logic and its file recording, run by QtTest. They cover
 * line splitting, time and hex text, the bounded line ring, hex input, send endings and history,
 * plot line parsing and plot columns. One test checks that the terminal and the monitor session
 * both see each byte on a shared port. The recording tests use process-wide injected write faults,
 * special files and symlinks to check that a failing recording stops and keeps what it already
 * wrote.
 */
#include "monitor/monitorlogic.h"
#include "monitor/monitorsession.h"
#include "monitor/plotdata.h"
#include "monitor/recording.h"
#include "serial/rscom.h"
#include "storage/filewriter.h"
#include "terminal/terminallogic.h"
#include "tests/support/filecontents.h"
#include "tests/support/recordingline.h"
#include "tests/support/specialfile.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace korvalin;
using namespace korvalin::monitor;
using korvalin::test::RecordingPort;

namespace {

// Chunks "R@t:bytes" / "S@t:bytes" in; lines out as "R@t+d:visible".
struct Chunk {
    Direction direction;
    double t;
    std::string bytes;
};

// Feeds each chunk to a splitter with a 50 ms gap, then flushes at time end so that any unfinished
// line is still emitted. Each line is rendered as direction@start+sincePrevious:visible so that a
// whole result fits one QStringList comparison.
QStringList Split(LineEnd mode, const std::vector<Chunk>& chunks, double end)
{
    LineSplitter splitter;
    splitter.mode = mode;
    splitter.gapMs = 50;
    std::vector<StreamLine> lines;
    for (const auto& c : chunks)
        splitter.feed(c.direction, c.bytes, c.t, lines);
    splitter.flush(end, lines);
    QStringList out;
    for (const auto& l : lines)
        out << QStringLiteral("%1@%2+%3:%4")
                   .arg(l.direction == Direction::Sent ? 'S' : 'R')
                   .arg(l.time)
                   .arg(l.sincePrevious)
                   .arg(QString::fromStdString(VisibleText(l.bytes)));
    return out;
}

constexpr auto R = Direction::Received;
constexpr auto S = Direction::Sent;

} // namespace

// QTest columns need a registered metatype, so the vector of chunks must be declared before it can
// travel through addColumn and QFETCH.
Q_DECLARE_METATYPE(std::vector<Chunk>)

class TestMonitorLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after every test function, so a fault injected by one test never leaks
    // into the next.
    void cleanup() { InjectedWriteFaults() = {}; }

    void splitsLines_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<std::vector<Chunk>>("chunks");
        QTest::addColumn<QStringList>("lines");
        // Time is that of the chunk where the line began: "abc" starts at 10. The second line
        // starts at 12, so its gap to the previous line is 12 - 10 = 2.
        QTest::newRow("lf, a line across two chunks")
            << int(LineEnd::Lf) << std::vector<Chunk> {{R, 10, "ab"}, {R, 12, "c\nd\n"}}
            << QStringList {"R@10+0:abc<LF>", "R@12+2:d<LF>"};
        QTest::newRow("cr leaves lf inside the next line")
            << int(LineEnd::Cr) << std::vector<Chunk> {{R, 0, "a\r\nb\r"}}
            << QStringList {"R@0+0:a<CR>", "R@0+0:<LF>b<CR>"};
        // The lone CR after "b" ends that line once the next byte is not LF. A bare LF does not
        // end a line here, so "c\n" runs on into the chunk at 7 and ends only at its CR LF.
        QTest::newRow("crlf, a lone cr ends the line before the next byte")
            << int(LineEnd::CrLf) << std::vector<Chunk> {{R, 0, "a\r\nb\rc\n"}, {R, 7, "d\r\n"}}
            << QStringList {"R@0+0:a<CR><LF>", "R@0+0:b<CR>", "R@0+0:c<LF>d<CR><LF>"};
        // "c" at 40 is within 50 ms of "ab", so it joins that line. "de" comes 60 ms after "c",
        // which ends the first line, and it is emitted only by the final flush. Its +100 is
        // measured from the previous line's start at 0.
        QTest::newRow("gap ends a line after a pause, and at the end")
            << int(LineEnd::Gap) << std::vector<Chunk> {{R, 0, "ab"}, {R, 40, "c"}, {R, 100, "de"}}
            << QStringList {"R@0+0:abc", "R@100+100:de"};
        // The received "ab" has no LF, but it is closed when the sent chunk arrives. Each line's
        // gap counts from the previous line of either direction: 5 - 0 and 9 - 5.
        QTest::newRow("a change of direction ends the line")
            << int(LineEnd::Lf) << std::vector<Chunk> {{R, 0, "ab"}, {S, 5, "x\n"}, {R, 9, "c\n"}}
            << QStringList {"R@0+0:ab", "S@5+5:x<LF>", "R@9+4:c<LF>"};
        QTest::newRow("non-printable bytes are visible")
            << int(LineEnd::Lf) << std::vector<Chunk> {{R, 0, std::string("\x00\x1b\t\xff\n", 5)}}
            << QStringList {"R@0+0:<00><1B><TAB><FF><LF>"};
    }
    void splitsLines()
    {
        QFETCH(int, mode);
        QFETCH(std::vector<Chunk>, chunks);
        QFETCH(QStringList, lines);
        // mode travels as an int because LineEnd has no registered metatype. The end time 200 lies
        // after every chunk in the table.
        QCOMPARE(Split(static_cast<LineEnd>(mode), chunks, 200), lines);
    }

    void formatsTimeAndHex()
    {
        // The value is 47109042.9 ms. The milliseconds are truncated, so .9 does not round .042 up
        // to .043.
        QCOMPARE(FormatTimeOfDay(((13 * 60 + 5) * 60 + 9) * 1000.0 + 42.9), std::string("13:05:09.042"));
        // One millisecond past a full day wraps to midnight rather than showing hour 24.
        QCOMPARE(FormatTimeOfDay(24 * 3600 * 1000.0 + 1), std::string("00:00:00.001"));
        QCOMPARE(HexText("A\r\n"), std::string("41 0D 0A"));
    }

    void ringDropsTheOldestAndCounts()
    {
        // With capacity 3 and five pushes, "0" and "1" are dropped, so the oldest kept entry is
        // "2". clear also resets the drop count.
        LineRing ring(3);
        for (int i = 0; i < 5; ++i)
            ring.push({double(i), 0, R, std::to_string(i)});
        QCOMPARE(ring.size(), std::size_t(3));
        QCOMPARE(ring.at(0).bytes, std::string("2"));
        QCOMPARE(ring.dropped(), std::uint64_t(2));
        ring.clear();
        QCOMPARE(ring.dropped(), std::uint64_t(0));
    }

    void parsesHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty: refused
        QTest::addColumn<QString>("error");
        // Digits are case-insensitive ("0a") and may be separated by blanks or commas, or joined
        // in pairs.
        QTest::newRow("spaced") << "41 0D 0a" << QByteArray("A\r\n") << "";
        QTest::newRow("joined") << "410D0A" << QByteArray("A\r\n") << "";
        QTest::newRow("commas") << "ff,00" << QByteArray("\xff\x00", 2) << "";
        QTest::newRow("not a hex digit") << "41 4G" << QByteArray() << "\"4G\" ist keine Hex-Zahl";
        QTest::newRow("odd digits") << "41 0D0" << QByteArray() << "\"0D0\" hat eine ungerade Zahl";
        QTest::newRow("a single digit") << "4" << QByteArray() << "ungerade";
        QTest::newRow("nothing") << "  " << QByteArray() << "Keine Hex-Bytes";
    }
    void parsesHex()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        std::string why;
        const auto parsed = ParseHexBytes(text.toStdString(), &why);
        // An empty error column marks a row that must parse. Otherwise the parse must fail and the
        // error text must contain that column as a substring.
        QCOMPARE(parsed.has_value(), error.isEmpty());
        if (parsed)
            QCOMPARE(QByteArray::fromStdString(*parsed), bytes);
        else
            QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    }

    void sendEndingsAndHistory()
    {
        // None leaves the text unchanged, and CrLf appends CR and LF.
        QCOMPARE(WithEnding("a", SendEnding::None), std::string("a"));
        QCOMPARE(WithEnding("a", SendEnding::CrLf), std::string("a\r\n"));
        SendHistory h;
        h.add("eins");
        h.add("zwei");
        // A repeat of the latest entry is not stored again, so the size stays 2.
        h.add("zwei");
        QCOMPARE(h.size(), std::size_t(2));
        // up walks from newest to oldest and stays on the oldest. down walks back, and one step
        // past the newest gives an empty string.
        QCOMPARE(h.up(), std::string("zwei"));
        QCOMPARE(h.up(), std::string("eins"));
        QCOMPARE(h.up(), std::string("eins"));
        QCOMPARE(h.down(), std::string("zwei"));
        QCOMPARE(h.down(), std::string(""));
    }

    void parsesPlotLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<double>>("values");
        const int skip = int(PlotLine::Kind::Skip), names = int(PlotLine::Kind::Names),
                  values = int(PlotLine::Kind::Values);
        // Unnamed values get an empty name each, so names and values always have the same length.
        QTest::newRow("blanks") << "1 2.5 -3" << values << QStringList {"", "", ""} << QList<double> {1, 2.5, -3};
        QTest::newRow("commas and tabs") << "1,2\t3" << values << QStringList {"", "", ""} << QList<double> {1, 2, 3};
        QTest::newRow("named") << "poti:512 rc:300" << values << QStringList {"poti", "rc"} << QList<double> {512, 300};
        QTest::newRow("named with commas")
            << "a:1,b:+2e3" << values << QStringList {"a", "b"} << QList<double> {1, 2000};
        // A line made only of words is a header naming the columns. A word among numbers, a name
        // with no value, an empty line or control bytes make the line Skip.
        QTest::newRow("csv header") << "zeit,poti,rc" << names << QStringList {"zeit", "poti", "rc"}
                                    << QList<double> {};
        QTest::newRow("word among numbers") << "1 zwei 3" << skip << QStringList {} << QList<double> {};
        QTest::newRow("name without value") << "poti: rc:3" << skip << QStringList {} << QList<double> {};
        QTest::newRow("empty") << "" << skip << QStringList {} << QList<double> {};
        QTest::newRow("garbage bytes") << "\x01\x02:x" << skip << QStringList {} << QList<double> {};
        // Seventeen values exceed the limit of 16 per line, so the whole line is skipped rather
        // than cut short.
        QTest::newRow("more than 16 values")
            << QString("1 ").repeated(17) << skip << QStringList {} << QList<double> {};
    }
    void parsesPlotLines()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        QFETCH(QStringList, names);
        QFETCH(QList<double>, values);
        const auto p = ParsePlotLine(line.toStdString());
        QCOMPARE(int(p.kind), kind);
        if (p.kind == PlotLine::Kind::Skip)
            return;
        QStringList gotNames;
        for (const auto& n : p.names)
            gotNames << QString::fromStdString(n);
        QCOMPARE(gotNames, names);
        QCOMPARE(QList<double>(p.values.begin(), p.values.end()), values);
    }

    void plotKeepsSeriesByNameAndHeader()
    {
        // Each series here holds at most 3 points. The header names x and y, and the text line
        // only raises the skipped count. "y:5 z:6" adds z as a third series by name.
        PlotData plot(3);
        QVERIFY(plot.addLine("x,y", 0));
        QVERIFY(plot.addLine("1,2", 10));
        QVERIFY(!plot.addLine("Hallo vom ATtiny85", 20));
        QVERIFY(plot.addLine("y:5 z:6", 30));
        // Unnamed values map onto x and y by position. x gets one point from "1,2" plus five here,
        // and it keeps only the last 3.
        for (int i = 0; i < 5; ++i)
            plot.addLine("7 8", 40 + i);
        QCOMPARE(plot.series().size(), std::size_t(3));
        QCOMPARE(plot.series()[0].name, std::string("x"));
        QCOMPARE(plot.series()[1].name, std::string("y"));
        QCOMPARE(plot.series()[2].name, std::string("z"));
        QCOMPARE(plot.series()[0].points.size(), std::size_t(3)); // bounded
        QCOMPARE(plot.series()[2].points.size(), std::size_t(1));
        QCOMPARE(plot.skipped(), std::uint64_t(1));
        const std::string csv = plot.toCsv();
        QVERIFY(csv.starts_with("Nr;Zeit_ms;x;y;z\n"));
        // A row leaves the z cell empty when that line had no z value, and times are written with
        // three decimals.
        QVERIFY2(csv.find("\n6;44.000;7;8;\n") != std::string::npos, csv.c_str());
    }

    // The columns a frame draws, from the block summaries, are exactly those every point
    // would give: at any zoom, after the oldest points were dropped mid-block, by time too.
    void plotColumnsMatchEveryPoint_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("byTime");
        QTest::newRow("all 5000 kept points on 10 columns") << 1000.0 << 10.0 / 5000 << false;
        QTest::newRow("odd scale, blocks split across columns") << 1000.0 << 1.0 / 97 << false;
        QTest::newRow("zoomed in: a point per several columns") << 5900.0 << 3.0 << false;
        QTest::newRow("from the middle, left of the first kept point") << 0.0 << 0.05 << false;
        QTest::newRow("by time") << 2.0 << 40.0 << true;
        // Columns beyond what an int holds: the neighbours of the view stay a million
        // pixels out.
        QTest::newRow("zoomed in far beyond an int") << 5999.5 << 1e12 << false;
    }
    void plotColumnsMatchEveryPoint()
    {
        QFETCH(double, left);
        QFETCH(double, scale);
        QFETCH(bool, byTime);
        PlotData plot(5000);
        // The values are spread by a multiply-and-modulo pattern. That gives each column differing
        // min, max, first and last values to compare.
        for (int i = 0; i < 6037; ++i) // 1037 dropped: not a whole number of blocks
            plot.addLine(std::to_string((i * 7919) % 1013 - 500), i * 1.5);
        const auto& s = plot.series()[0];
        QCOMPARE(s.points.size(), std::size_t(5000));
        const int columns = 100;
        const auto got = PlotColumns(s, byTime, left, scale, columns);

        std::vector<PlotColumn> want;
        // The reference takes x as the sample number, or by time as seconds from the millisecond
        // time. Each of the 6037 lines is 1.5 ms apart.
        const auto xOf = [&](const PlotData::Point& p) { return byTime ? p.time / 1000.0 : p.sample; };
        std::size_t i = 0;
        // Start at the last point left of the view, not at the first point inside it, so the line
        // into the first column can be drawn.
        while (i + 1 < s.points.size() && xOf(s.points[i + 1]) < left)
            ++i;
        for (; i < s.points.size(); ++i) {
            // For example, with x = 1500, left = 1000 and scale 0.002, the column is floor(1.0) =
            // 1. At scale 1e12 a point 0.5 to the right gives 5e11, which is clamped to 1e6 so it
            // fits an int.
            const int c = static_cast<int>(std::clamp(std::floor((xOf(s.points[i]) - left) * scale), -1e6, 1e6));
            const double v = s.points[i].value;
            // Consecutive points in the same column fold into one entry holding their min, max,
            // first and last values.
            if (want.empty() || want.back().x != c)
                want.push_back({c, v, v, v, v});
            want.back().min = std::min(want.back().min, v);
            want.back().max = std::max(want.back().max, v);
            want.back().last = v;
            // One point right of the view is kept so the line out of the last column can be drawn,
            // and the scan stops there.
            if (c > columns)
                break;
        }
        QCOMPARE(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            QCOMPARE(got[k].x, want[k].x);
            QCOMPARE(got[k].min, want[k].min);
            QCOMPARE(got[k].max, want[k].max);
            QCOMPARE(got[k].last, want[k].last);
            QCOMPARE(got[k].first, want[k].first);
        }
    }

    // The Terminal tab takes the bytes off the port; the monitor sees each of them too, and
    // the bytes it sends. With no other reader it drains the port itself.
    void terminalAndMonitorBothReceiveEveryByte()
    {
        TestClock clock;
        RecordingPort port(clock);
        Rscom com(clock, port);
        QVERIFY(com.portOpen("COM1:9600,N,8,1"));
        TerminalReceiver terminal;
        MonitorSession session(com, 100, 100);
        std::string all;
        for (int i = 0; i < 300; ++i)
            all.push_back(static_cast<char>(i % 7 == 6 ? '\n' : 'a' + i % 26));
        for (const char c : all)
            port.rx.push_back(static_cast<unsigned char>(c));
        // The terminal reads the 300 bytes off the port, and the session must still record each of
        // them through the shared connection.
        terminal.drain(com);
        QVERIFY(session.send("hi\n"));
        port.rx.push_back('z');
        port.rx.push_back('\n');
        // No reader takes "z\n" this time, so the session drains the port itself and reports the 2
        // bytes it read.
        QCOMPARE(session.drainPort(), 2);

        std::string shownText;
        for (std::size_t i = 0; i < terminal.textIn.size(); ++i)
            shownText += terminal.textIn.line(i);
        std::string received, sent;
        for (std::size_t i = 0; i < session.ring.size(); ++i)
            (session.ring.at(i).direction == Direction::Sent ? sent : received) += session.ring.at(i).bytes;
        QCOMPARE(received, all + "z\n");
        QCOMPARE(sent, std::string("hi\n"));
        // This is the 300 bytes drained by the terminal plus the 2 the session drained, 302 in
        // all.
        QCOMPARE(session.receivedBytes(), std::uint64_t(302));
        QCOMPARE(port.args("write"), (std::vector<int> {'h', 'i', '\n'}));
        QVERIFY(shownText.size() > 0);
    }

    void recordsWithTimesAndSyncsEverySecond()
    {
        QTemporaryDir dir;
        const auto path = std::filesystem::path(dir.filePath("log.txt").toStdString());
        Recording rec;
        // The offset of one hour turns time 0 into 01:00:00.000 in the file.
        rec.timeOfDayOffset = 3600 * 1000.0;
        QVERIFY(rec.start(path, 0));
        rec.line({0, 0, R, "a\n"}, 0);
        rec.line({5, 5, S, "b\n"}, 5); // sent lines only when asked
        rec.withSent = true;
        // Once withSent is set, sent lines are written with ">>" and received lines with "<<".
        // Each line carries its time and its gap in ms.
        rec.line({12, 7, S, "c\r"}, 12);
        InjectedWriteFaults().fsyncError = EIO;
        rec.tick(999);
        QVERIFY(rec.active()); // not due yet
        // The sync falls due 1000 ms after the start at 0. The injected fsync error stops the
        // recording, yet both lines written before it stay in the file.
        rec.tick(1000);
        QVERIFY(!rec.active()); // the failed sync stops it
        QVERIFY(QString::fromStdString(rec.failure()).contains("angehalten"));
        QCOMPARE(korvalin::test::FileContents(path),
            std::string("01:00:00.000 +0 ms << a<LF>\n01:00:00.012 +7 ms >> c<CR>\n"));
    }

    void fullDiskStopsAndKeepsWhatWasWritten()
    {
        QTemporaryDir dir;
        const auto path = std::filesystem::path(dir.filePath("raw.bin").toStdString());
        Recording rec;
        rec.format = Recording::Format::Raw;
        QVERIFY(rec.start(path, 0));
        rec.bytes(R, "0123456789", 0);
        // After the first 10 bytes only 4 more fit, so "abcdefgh" is cut to "abcd". The recording
        // stops, and "more" is not written.
        InjectedWriteFaults().freeBytes = 4;
        rec.bytes(R, "abcdefgh", 1);
        rec.bytes(R, "more", 2);
        QVERIFY(!rec.active());
        QVERIFY2(QString::fromStdString(rec.failure()).contains("Datenträger ist voll"), rec.failure().c_str());
        InjectedWriteFaults() = {};
        QCOMPARE(korvalin::test::FileContents(path), std::string("0123456789abcd"));
    }

    void vanishedFolderStopsTheRecording()
    {
        QTemporaryDir dir;
        const auto folder = std::filesystem::path(dir.path().toStdString()) / "sub";
        std::filesystem::create_directory(folder);
        Recording rec;
        QVERIFY(rec.start(folder / "log.txt", 0));
        rec.line({0, 0, R, "a\n"}, 0);
        std::filesystem::remove_all(folder);
        // The folder was removed after the first line, so writing the line at 1500 stops the
        // recording with a failure message.
        rec.line({1500, 1500, R, "b\n"}, 1500);
        QVERIFY(!rec.active());
        QVERIFY2(QString::fromStdString(rec.failure()).contains("verschwunden"), rec.failure().c_str());
    }

    void refusesALinkToANonRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "dir";
    }
    void refusesALinkToANonRegularFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const auto path = std::filesystem::path(dir.filePath("log.txt").toStdString());
        // The path is made a link to a device, a FIFO or a folder. start must refuse each of these
        // before it writes anything.
        QVERIFY(korvalin::test::MakeSpecialFile(path, kind.toStdString()));
        Recording rec;
        QVERIFY(!rec.start(path, 0));
        QVERIFY(!rec.active());
        QVERIFY(QString::fromStdString(rec.failure()).startsWith("Aufzeichnung nicht möglich"));
    }

    void appendsThroughALinkToARegularFile()
    {
        QTemporaryDir dir;
        const auto base = std::filesystem::path(dir.path().toStdString());
        {
            std::ofstream(base / "real.txt") << "old";
        }
        std::filesystem::create_symlink(base / "real.txt", base / "link.txt");
        Recording rec;
        rec.format = Recording::Format::Raw;
        // Recording through the link writes to the regular file it points to. The file ends up
        // holding only "new", and the link itself stays a link.
        QVERIFY(rec.start(base / "link.txt", 0));
        rec.bytes(R, "new", 0);
        rec.stop();
        QVERIFY(std::filesystem::is_symlink(base / "link.txt"));
        QCOMPARE(korvalin::test::FileContents(base / "real.txt"), std::string("new"));
    }
};

// Runs the tests with a QCoreApplication, since none of them needs widgets.
QTEST_GUILESS_MAIN(TestMonitorLogic)
#include "test_monitor_logic.moc"
