#include "monitor/monitorwindow.h"
#include "monitor/plotview.h"
#include "serial/rscom.h"
#include "tests/support/recordingline.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace korvalin;
using namespace korvalin::monitor;
using korvalin::test::RecordingPort;

namespace {

// A plot of 300 x 200 has an area of 240 x 154 pixels at (50, 24); with the y axis from 0 to
// 154 a value is a row.
constexpr int AreaLeft = 50, AreaTop = 24, AreaWidth = 240, AreaHeight = 154;

int RowOf(double v)
{
    return AreaTop + AreaHeight - 1 - static_cast<int>(v);
}

QImage Render(PlotView& view, int pixelsPerPoint = 1)
{
    view.resize(300, 200);
    view.autoY = false;
    view.yMin = 0;
    view.yMax = AreaHeight;
    QImage image(view.size() * pixelsPerPoint, QImage::Format_ARGB32);
    image.setDevicePixelRatio(pixelsPerPoint);
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

// The rows of the plot area's column x in series k's colour.
std::vector<int> RowsOf(const QImage& image, int x, std::size_t k)
{
    std::vector<int> rows;
    for (int y = AreaTop; y < AreaTop + AreaHeight; ++y)
        if (image.pixel(AreaLeft + x, y) == PlotView::SeriesColour(k).rgb())
            rows.push_back(y);
    return rows;
}

std::vector<int> Span(int first, int last)
{
    std::vector<int> rows;
    for (int y = first; y <= last; ++y)
        rows.push_back(y);
    return rows;
}

} // namespace

class TestMonitorWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badHexSendsNothingAndSays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a digit") << "41 4G"
                                     << "\"4G\" ist keine Hex-Zahl";
        QTest::newRow("odd digits") << "410"
                                    << "ungerade Zahl von Hex-Ziffern";
    }
    void badHexSendsNothingAndSays()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        TestClock clock;
        RecordingPort port(clock);
        Rscom com(clock, port);
        QVERIFY(com.portOpen("COM1:9600,N,8,1"));
        MonitorWindow window(com, nullptr);
        window.HexSend->setChecked(true);
        window.SendEdit->setText(text);
        QVERIFY(!window.sendLine());
        QVERIFY(port.args("write").empty());
        QVERIFY(window.SendError->text().contains(message));
        QCOMPARE(window.SendEdit->text(), text); // kept for correcting
        window.SendEdit->setText(QStringLiteral("41 0d0A"));
        QVERIFY(window.sendLine());
        QCOMPARE(port.args("write"), (std::vector<int> {0x41, 0x0d, 0x0a}));
    }

    // Lines received while the monitor only watches show up in the view; the history
    // brings back what was sent.
    void showsLinesAndRecallsHistory()
    {
        TestClock clock;
        RecordingPort port(clock);
        Rscom com(clock, port);
        QVERIFY(com.portOpen("COM1:9600,N,8,1"));
        MonitorWindow window(com, nullptr);
        for (const char c : std::string("poti:1 rc:2\npoti:3 rc:4\n"))
            port.rx.push_back(static_cast<unsigned char>(c));
        window.poll();
        QCOMPARE(window.model()->rowCount(), 2);
        QVERIFY(window.model()->rowText(1).endsWith(QStringLiteral("<< poti:3 rc:4<LF>")));
        QCOMPARE(window.session().plot.series().size(), std::size_t(2));
        window.SendEdit->setText(QStringLiteral("eins"));
        QVERIFY(window.sendLine());
        QTest::keyClick(window.SendEdit, Qt::Key_Up);
        QCOMPARE(window.SendEdit->text(), QStringLiteral("eins"));
        window.poll();
        window.PauseView->setChecked(true);
        port.rx.push_back('x');
        port.rx.push_back('\n');
        window.poll();
        QCOMPARE(window.model()->rowCount(), 3); // the sent line came before the pause
        QCOMPARE(window.session().ring.size(), std::size_t(4)); // still arriving
    }

    // A curve of many points per pixel column fills each column from its smallest to its
    // largest value, cut at the plot's edges, and nothing else.
    void plotFillsEachColumnBetweenItsValues_data()
    {
        QTest::addColumn<QList<double>>("pattern");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        QTest::newRow("constant: one row") << QList<double> {77} << 77 << 77;
        QTest::newRow("sawtooth: the whole stretch") << QList<double> {0, 50, 100, 150} << 0 << 150;
        QTest::newRow("beyond the y range: cut at the edges") << QList<double> {-50, 100, 400} << 0 << 153;
        QTest::newRow("far beyond the y range") << QList<double> {-1e300, 1e300} << 0 << 153;
    }
    void plotFillsEachColumnBetweenItsValues()
    {
        QFETCH(QList<double>, pattern);
        QFETCH(int, low);
        QFETCH(int, high);
        PlotData data;
        for (int i = 0; i < 4000; ++i)
            data.addLine(std::to_string(pattern[i % pattern.size()]), i);
        PlotView view(data);
        const QImage image = Render(view);
        for (int x = 0; x < AreaWidth; ++x)
            QCOMPARE(RowsOf(image, x, 0), Span(RowOf(high), RowOf(low)));
    }

    // On a screen of two pixels a point the curve is drawn in its pixels: one row thin.
    void plotDrawsInTheDevicesPixels()
    {
        PlotData data;
        for (int i = 0; i < 1000; ++i)
            data.addLine("77", i);
        PlotView view(data);
        const QImage image = Render(view, 2);
        for (int x = 2 * AreaLeft; x < 2 * (AreaLeft + AreaWidth); ++x) {
            int rows = 0;
            for (int y = 2 * AreaTop; y < 2 * (AreaTop + AreaHeight); ++y)
                rows += image.pixel(x, y) == PlotView::SeriesColour(0).rgb();
            QCOMPARE(rows, 1);
        }
    }

    // Later series lie over earlier ones wherever they cross, a hidden one leaves no pixel.
    void plotDrawsLaterSeriesOverEarlierOnes()
    {
        PlotData data;
        for (int i = 0; i < 4000; ++i)
            data.addLine(std::to_string(i % 4 * 50) + " 77 20 120", i);
        PlotView view(data);
        view.hidden[3] = true;
        const QImage image = Render(view);
        for (int x = 0; x < AreaWidth; ++x) {
            std::vector<int> below = Span(RowOf(150), RowOf(0));
            std::erase_if(below, [](int y) { return y == RowOf(77) || y == RowOf(20); });
            QCOMPARE(RowsOf(image, x, 0), below);
            QCOMPARE(RowsOf(image, x, 1), std::vector<int> {RowOf(77)});
            QCOMPARE(RowsOf(image, x, 2), std::vector<int> {RowOf(20)});
        }
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QVERIFY(image.pixel(x, y) != PlotView::SeriesColour(3).rgb());
    }

    // Zoomed in, points many columns apart are joined: every column holds one stretch of the
    // curve touching its neighbours', through the points, from a point left of the view too.
    void plotJoinsPointsColumnsApart_data()
    {
        QTest::addColumn<double>("span");
        QTest::addColumn<QList<QPoint>>("through"); // (column, value)
        QTest::newRow("four points in view") << 0.0 << QList<QPoint> {{0, 0}, {80, 150}, {160, 0}};
        QTest::newRow("from left of the view") << 1.5 << QList<QPoint> {{0, 75}, {80, 150}, {239, 1}};
    }
    void plotJoinsPointsColumnsApart()
    {
        QFETCH(double, span);
        QFETCH(QList<QPoint>, through);
        PlotData data;
        for (const char* line : {"0", "150", "0", "100"})
            data.addLine(line, 0);
        PlotView view(data);
        if (span > 0) {
            view.following = false;
            view.xSpan = span;
            view.xEnd = 0.5 + span;
        }
        const QImage image = Render(view);
        std::vector<int> previous;
        for (int x = 0; x < AreaWidth; ++x) {
            const auto rows = RowsOf(image, x, 0);
            QVERIFY2(!rows.empty(), qPrintable(QStringLiteral("column %1 empty").arg(x)));
            QCOMPARE(rows, Span(rows.front(), rows.back()));
            if (!previous.empty())
                QVERIFY2(rows.front() <= previous.back() + 1 && rows.back() >= previous.front() - 1,
                    qPrintable(QStringLiteral("column %1 apart from the one before").arg(x)));
            previous = rows;
        }
        for (const QPoint& p : through) {
            const auto rows = RowsOf(image, p.x(), 0);
            QVERIFY2(std::find(rows.begin(), rows.end(), RowOf(p.y())) != rows.end(),
                qPrintable(QStringLiteral("column %1 misses %2").arg(p.x()).arg(p.y())));
        }
    }
};

QTEST_MAIN(TestMonitorWindow)
#include "test_monitor_window.moc"
