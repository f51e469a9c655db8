/*
 * Tests how the scope tab turns captured bytes into pen strokes, and how the scope panel shows
 * them. A recording canvas logs each pen call together with the number of reads the port had made
 * by then. That lets the tests check both the coordinates and when each stroke was drawn relative
 * to the reads. The fixture answers one chosen command by putting its bytes into the port's
 * receive buffer as soon as that command is written. The last tests drive the PaintBox and
 * ScopePanel widgets to check the frame, line drawing, colours, repaint and the silence label.
 */
#include "firmware/monitorlink.h"
#include "firmware/paintbox.h"
#include "firmware/scopepanel.h"
#include "firmware/scopetab.h"
#include "serial/rscom.h"
#include "tests/support/recordingline.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Records the pen operations, each with the number of bytes read before it.
class RecordingCanvas final : public PlotCanvas {
public:
    // The canvas holds the port by reference, so the port must outlive it; Fixture declares port
    // before canvas, so the port is built first and destroyed last.
    explicit RecordingCanvas(const RecordingPort& port)
        : port_(port)
    {
    }
    void clear() override { log("clear"); }
    void moveTo(int x, int y) override { log(QStringLiteral("move %1,%2").arg(x).arg(y)); }
    void lineTo(int x, int y) override { log(QStringLiteral("line %1,%2").arg(x).arg(y)); }
    void present() override { log("present"); }

    // ops and readsBefore are filled together, so readsBefore[i] belongs to ops[i].
    QStringList ops;
    std::vector<std::size_t> readsBefore;
    // Drops clear and present and leaves the plotted points: a one-channel trace gives one move
    // and 360 lines.
    QStringList lines() const { return ops.filter(QRegularExpression("^(move|line)")); }

private:
    void log(const QString& op)
    {
        ops << op;
        // Counts the reads in the whole log at call time: a line to x=2 drawn after samples 0 and
        // 1 were read logs 2.
        readsBefore.push_back(static_cast<std::size_t>(
            std::count_if(port_.log.begin(), port_.log.end(), [](const LineCall& c) { return c.op == "read"; })));
    }
    const RecordingPort& port_;
};

struct Fixture {
    Fixture()
    {
        com.portOpen("COM1:9600,N,8,1");
        port.clearLog();
    }
    // Only one command is answered at a time, because each call replaces the handler. The bytes
    // land in rx as soon as the command is written, with no line timing, so they are all there for
    // the reads that follow. Any other written byte adds nothing.
    void answer(int command, std::vector<int> bytes)
    {
        port.onWrite = [this, command, bytes](std::uint8_t b) {
            if (b == command)
                port.rx.insert(port.rx.end(), bytes.begin(), bytes.end());
        };
    }
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    MonitorLink link {com};
    ScopeTab tab {link};
    RecordingCanvas canvas {port};
};

// Steps of 7 make neighbouring samples differ (0, 7, 14), so a sample drawn at the wrong x lands
// on a wrong row.
std::vector<int> Ramp(int n)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = (i * 7) % 256;
    return v;
}

bool Black(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y)) == QColor(Qt::black);
}

// A pixel of the trace of channel 1 or 2.
bool Ink(const QImage& image, int x, int y, int channel = 1)
{
    // Unlike Black, which compares as QColor, this compares the raw pixel value with the channel
    // colour, so only that exact colour counts.
    return image.pixel(x, y) == PaintBox::channelColour(channel);
}

} // namespace

class TestScopeTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneChannel_data()
    {
        QTest::addColumn<std::vector<int>>("bytes");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("last");
        // Rows follow y = 256 - byte: 128 gives row 128, 255 gives row 1 and 0 gives row 256. A
        // sample that never came sits on row 257, the bottom frame line, and x is the sample index
        // plus one.
        QTest::newRow("361 samples of 128: row 128")
            << std::vector<int>(361, 128) << QStringList {"move 1,128", "line 2,128"} << QStringList {"line 361,128"};
        QTest::newRow("0 and 255 stay off the frame")
            << std::vector<int> {255, 0} << QStringList {"move 1,1", "line 2,256"} << QStringList {"line 361,257"};
        const auto ramp = Ramp(300);
        // Ramp(300)[1] is 7, so the second point is on row 249; index 299 is drawn at x=300, and
        // x=301 and 302 have no byte.
        QTest::newRow("only 300 bytes: the rest on row 257")
            << ramp << QStringList {"move 1,256", "line 2,249"}
            << QStringList {QStringLiteral("line 300,%1").arg(256 - ramp[299]), "line 301,257", "line 302,257"};
        QTest::newRow("nothing: along the bottom frame line")
            << std::vector<int> {} << QStringList {"move 1,257", "line 2,257"} << QStringList {"line 361,257"};
    }
    void oneChannel()
    {
        QFETCH(std::vector<int>, bytes);
        QFETCH(QStringList, first);
        QFETCH(QStringList, last);
        Fixture f;
        f.answer(100, bytes);
        f.tab.captureOneChannel(f.canvas);
        QCOMPARE(f.canvas.ops.mid(0, 2), (QStringList {"clear", "present"}));
        const auto lines = f.canvas.lines();
        QCOMPARE(lines.size(), 361);
        QCOMPARE(lines.mid(0, first.size()), first);
        // A single expected line is checked against the last one; a longer list is checked from
        // index 299, which is x=300.
        if (last.size() == 1)
            QCOMPARE(lines.last(), last.first());
        else
            QCOMPARE(lines.mid(299, last.size()), last);
        // The trace grows while the bytes come in: each segment is drawn and shown right
        // after its own sample was read, before the next read. Once a read has timed out, a
        // few short reads follow; the rest of a silent kit's samples is not read from the line.
        for (int i = 0; i < f.canvas.ops.size(); ++i) {
            if (f.canvas.ops[i].startsWith("line")) {
                const int x = f.canvas.ops[i].mid(5).section(',', 0, 0).toInt();
                QCOMPARE(f.canvas.readsBefore[static_cast<std::size_t>(i)],
                    std::min(static_cast<std::size_t>(x), bytes.size() + MonitorLink::SilentAfterMisses));
                QCOMPARE(f.canvas.ops.value(i + 1), QStringLiteral("present"));
            }
        }
    }

    void twoChannels_data()
    {
        QTest::addColumn<std::vector<int>>("bytes");
        QTest::addColumn<QStringList>("channel1");
        QTest::addColumn<QStringList>("channel2");
        std::vector<int> alternating(362);
        for (std::size_t i = 0; i < alternating.size(); ++i)
            alternating[i] = i % 2 ? 255 : 0;
        // Channel 1 takes bytes 0, 2, 4… at x=1, 3 … 361, and channel 2 takes bytes 1, 3… at x=2,
        // 4 … 362, giving 181 points each.
        QTest::newRow("0, 255, 0, ...: rows 256 and 1")
            << alternating << QStringList {"move 1,256", "line 3,256", "line 361,256"}
            << QStringList {"move 1,1", "line 4,1", "line 362,1"};
        const auto ramp = Ramp(362);
        auto at = [&ramp](int x, std::size_t i) { return QStringLiteral("%1,%2").arg(x).arg(256 - ramp[i]); };
        QTest::newRow("channel 1 the odd bytes, channel 2 the even ones")
            << ramp << QStringList {"move " + at(1, 0), "line " + at(3, 2), "line " + at(361, 360)}
            << QStringList {"move " + at(1, 1), "line " + at(4, 3), "line " + at(362, 361)};
        QTest::newRow("nothing: both on row 1 (missing bytes are 255)")
            << std::vector<int> {} << QStringList {"move 1,1", "line 3,1", "line 361,1"}
            << QStringList {"move 1,1", "line 4,1", "line 362,1"};
    }
    void twoChannels()
    {
        QFETCH(std::vector<int>, bytes);
        QFETCH(QStringList, channel1);
        QFETCH(QStringList, channel2);
        Fixture f;
        f.answer(101, bytes);
        f.tab.captureTwoChannels(f.canvas);
        const auto lines = f.canvas.lines();
        // The first 181 lines are channel 1 (a move and 180 lines) and the next 181 are channel 2,
        // so lines[180] and lines[361] are each channel's last point.
        QCOMPARE(lines.size(), 2 * 181);
        QCOMPARE((QStringList {lines[0], lines[1], lines[180]}), channel1);
        QCOMPARE((QStringList {lines[181], lines[182], lines[361]}), channel2);
        // Nothing is drawn before the last read (or, with none coming, the last that went to
        // the line: the one that timed out and the short ones after it).
        const auto firstMove = f.canvas.ops.indexOf(lines[0]);
        // Both traces are drawn only after the whole buffer is in, so the first move already sees
        // every read, at most 362.
        QCOMPARE(f.canvas.readsBefore[static_cast<std::size_t>(firstMove)],
            std::min(bytes.size() + MonitorLink::SilentAfterMisses, std::size_t {362}));
        QCOMPARE(f.canvas.ops.last(), QStringLiteral("present"));
    }

    void paintBoxDrawsLikeTheClassicCanvas()
    {
        QWidget parent;
        // 363 by 258 leaves a one-pixel frame around a plot area of x 1 to 361 and y 1 to 256; the
        // midpoints of the frame are checked too.
        PaintBox box(&parent, 363, 258);
        box.clear();
        const QImage& c = box.canvas();
        for (auto [x, y] : {std::pair {0, 0}, {362, 257}, {181, 0}, {0, 129}, {362, 129}, {181, 257}})
            QVERIFY2(Black(c, x, y), qPrintable(QStringLiteral("frame %1,%2").arg(x).arg(y)));
        QVERIFY(!Black(c, 1, 1) && !Black(c, 361, 256));

        box.moveTo(1, 128);
        box.lineTo(361, 128);
        QVERIFY(Ink(c, 1, 128) && Ink(c, 360, 128));
        QVERIFY(!Ink(c, 361, 128)); // the end point is left out
        // This stroke starts at the point the last one left out, so 361,128 is inked now; going up
        // to row 1, it inks rows 128 to 2.
        box.lineTo(361, 1);
        QVERIFY(Ink(c, 361, 128) && Ink(c, 361, 2) && !Ink(c, 361, 1));
        box.moveTo(10, 10);
        box.lineTo(20, 15); // a slope: one pixel per column
        // Exactly one ink pixel in each of columns 10 to 19 shows the slope steps one pixel per
        // column and stops before x=20.
        for (int x = 10; x < 20; ++x) {
            int inColumn = 0;
            for (int y = 9; y <= 16; ++y)
                inColumn += Ink(c, x, y);
            QCOMPARE(inColumn, 1);
        }
    }

    // The plot lives in the image behind the box: a repaint shows it again.
    void plotSurvivesARepaint()
    {
        Fixture f;
        ScopePanel panel(f.com, nullptr);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        f.answer(100, std::vector<int>(361, 128));
        QTest::mouseClick(panel.oneChannelButton, Qt::LeftButton);
        const QImage plot = panel.plotBox->canvas();
        QVERIFY(Ink(plot, 1, 128) && Ink(plot, 360, 128));

        panel.hide();
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // grab() renders the widget anew; converting it to the canvas format lets the two images
        // compare pixel for pixel.
        const QImage shown = panel.plotBox->grab().toImage().convertToFormat(plot.format());
        QCOMPARE(shown, plot);

        panel.clearPlot();
        QVERIFY(!Ink(panel.plotBox->canvas(), 100, 128));
    }

    // Two traces told apart by colour and named in a legend; 5 V one row below the black
    // frame, 0 V one row above it, both in the trace's colour.
    void twoChannelsInTwoColours()
    {
        Fixture f;
        ScopePanel panel(f.com, nullptr);
        std::vector<int> bytes;
        // 181 pairs of 0 and 255 put channel 1 on row 256 and channel 2 on row 1, just inside the
        // frame rows 257 and 0.
        for (int k = 0; k < 181; ++k)
            bytes.insert(bytes.end(), {0, 255});
        f.answer(101, bytes);
        QTest::mouseClick(panel.twoChannelsButton, Qt::LeftButton);
        const QImage& c = panel.plotBox->canvas();
        QVERIFY(Ink(c, 100, 256, 1) && Ink(c, 300, 256, 1));
        QVERIFY(Ink(c, 100, 1, 2) && Ink(c, 300, 1, 2));
        QVERIFY(Black(c, 100, 0) && Black(c, 100, 257));
        int legend1 = 0;
        int legend2 = 0;
        // The legend is looked for in rows 2 to 15 of the right half; neither trace runs there, so
        // any ink in that area counts for the legend.
        for (int y = 2; y < 16; ++y)
            for (int x = 200; x < 362; ++x) {
                legend1 += Ink(c, x, y, 1);
                legend2 += Ink(c, x, y, 2);
            }
        QVERIFY(legend1 >= 8 && legend2 >= 8);
        // The grid is there and faint: 2.5 V on row 128, lighter than any trace.
        const QColor grid(c.pixel(200, 128));
        // Row 128 is mid-scale between rows 1 and 256; at x=200 no trace runs there, since the
        // traces lie on rows 1 and 256.
        QVERIFY(grid != QColor(Qt::white) && grid.lightness() > 180);
    }

    // Without the firmware a capture draws a flat line: the line under the plot says why,
    // and goes with the first capture that came whole.
    void silenceLineComesAndGoes()
    {
        Fixture f;
        ScopePanel panel(f.com, nullptr);
        panel.show();
        QVERIFY(!panel.silentLabel->isVisible());
        // No answer is set yet, so command 100 gets no bytes and the capture comes back silent.
        QTest::mouseClick(panel.oneChannelButton, Qt::LeftButton);
        QVERIFY(panel.silentLabel->isVisible());
        QCOMPARE(panel.silentLabel->text(),
            QStringLiteral("Keine Antwort vom Kit – läuft die Kit-Firmware? (Upload: kitfirmware.hex)"));
        QVERIFY(panel.silentLabel->sizeHint().width() <= panel.silentLabel->width());
        QVERIFY(panel.rect().contains(panel.silentLabel->geometry()));
        // answer replaces the handler, so from here on only command 101 gets bytes.
        f.answer(101, std::vector<int>(362, 128));
        QTest::mouseClick(panel.twoChannelsButton, Qt::LeftButton);
        QVERIFY(!panel.silentLabel->isVisible());
        // 100 of the 362 bytes is not a whole capture, so the label shows again.
        f.answer(101, std::vector<int>(100, 128));
        QTest::mouseClick(panel.twoChannelsButton, Qt::LeftButton);
        QVERIFY(panel.silentLabel->isVisible());
    }
};

QTEST_MAIN(TestScopeTab)
#include "test_scopetab.moc"
