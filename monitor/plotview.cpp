#include "monitor/plotview.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvalin::monitor {

namespace {

constexpr int Left = 50, Right = 10, Top = 24, Bottom = 22;

// The curves are drawn into a transposed image, one row per pixel column of the plot: a
// column's vertical run is then one contiguous fill instead of a strided stroke. Series are
// drawn from the topmost down, and each column remembers one stretch of rows already drawn
// that lower series skip: overlapping curves then cost about the plot's height, not their sum.
class ColumnRuns {
public:
    explicit ColumnRuns(QImage& image)
        : image_(image)
        , columns_(image.height())
        , rows_(image.width())
        , coveredFrom_(static_cast<std::size_t>(columns_), 0)
        , coveredTo_(static_cast<std::size_t>(columns_), -1)
    {
        image_.fill(0);
    }

    void setColour(quint32 colour) { colour_ = colour; }

    // Rows r0..r1 (fractional, either order) of column x.
    void run(int x, double r0, double r1)
    {
        if (x < 0 || x >= columns_)
            return;
        if (r0 > r1)
            std::swap(r0, r1);
        if (r1 < -0.5 || r0 >= rows_ - 0.5)
            return;
        // Clamped before the conversion: a steep line's far end lies any distance off the plot.
        const int a = static_cast<int>(std::floor(std::max(r0, 0.0) + 0.5));
        const int b = static_cast<int>(std::floor(std::min(r1, rows_ - 1.0) + 0.5));
        auto* row = reinterpret_cast<quint32*>(image_.scanLine(x));
        int& from = coveredFrom_[static_cast<std::size_t>(x)];
        int& to = coveredTo_[static_cast<std::size_t>(x)];
        // Rows outside the stretch may hold a higher series' pixels too: only empty ones are
        // filled there.
        const auto fillEmpty = [&](int first, int last) {
            for (int r = first; r <= last; ++r)
                if (!row[r])
                    row[r] = colour_;
        };
        if (from > to) {
            std::fill(row + a, row + b + 1, colour_);
        } else {
            fillEmpty(a, std::min(b, from - 1));
            fillEmpty(std::max(a, to + 1), b);
        }
        // Rows a..b are all drawn now: they join the stretch when they touch it, or take its place
        // when they are apart and longer.
        if (from <= to && a <= to + 1 && b >= from - 1) {
            from = std::min(from, a);
            to = std::max(to, b);
        } else if (from > to || b - a > to - from) {
            from = a;
            to = b;
        }
    }

    // The line from row ra of column xa to row rb of column xb > xa: in each column the part of
    // the line over that column's width, so that it stays connected however steep it is.
    void segment(int xa, double ra, int xb, double rb)
    {
        const double slope = (rb - ra) / (xb - xa);
        const int from = std::max(xa, 0), to = std::min(xb, columns_ - 1);
        for (int x = from; x <= to; ++x) {
            const double u0 = std::max(x - 0.5, double(xa)) - xa;
            const double u1 = std::min(x + 0.5, double(xb)) - xa;
            run(x, ra + slope * u0, ra + slope * u1);
        }
    }

private:
    QImage& image_;
    quint32 colour_ = 0;
    int columns_, rows_;
    std::vector<int> coveredFrom_, coveredTo_;
};

void Transpose(const QImage& from, QImage& to)
{
    constexpr int Tile = 32;
    const int w = from.width(), h = from.height();
    const auto* src = reinterpret_cast<const quint32*>(from.constBits());
    auto* dst = reinterpret_cast<quint32*>(to.bits());
    const auto srcStride = static_cast<std::size_t>(from.bytesPerLine() / 4);
    const auto dstStride = static_cast<std::size_t>(to.bytesPerLine() / 4);
    for (int y0 = 0; y0 < h; y0 += Tile)
        for (int x0 = 0; x0 < w; x0 += Tile)
            for (int y = y0; y < std::min(h, y0 + Tile); ++y)
                for (int x = x0; x < std::min(w, x0 + Tile); ++x)
                    dst[static_cast<std::size_t>(x) * dstStride + static_cast<std::size_t>(y)]
                        = src[static_cast<std::size_t>(y) * srcStride + static_cast<std::size_t>(x)];
}

} // namespace

PlotView::PlotView(const PlotData& plotData, QWidget* parent)
    : QWidget(parent)
    , data_(plotData)
{
    setMinimumSize(300, 200);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

QColor PlotView::SeriesColour(std::size_t i)
{
    static const QColor Colours[] = {QColor(0, 90, 200), QColor(210, 30, 30), QColor(0, 150, 60), QColor(230, 140, 0),
        QColor(140, 60, 180), QColor(0, 160, 170), QColor(120, 80, 40), QColor(230, 60, 150), QColor(90, 90, 90),
        QColor(150, 170, 0), QColor(30, 30, 120), QColor(160, 0, 60), QColor(0, 100, 100), QColor(200, 100, 60),
        QColor(100, 140, 230), QColor(60, 60, 0)};
    return Colours[i % 16];
}

QRect PlotView::legendRect(std::size_t i) const
{
    const int w = 90;
    return {Left + static_cast<int>(i % 8) * w, 4 + static_cast<int>(i / 8) * 0, w - 4, 16};
}

void PlotView::resetView()
{
    following = true;
    xSpan = 0;
    update();
}

void PlotView::dataRange(double& x0, double& x1) const
{
    x0 = 0;
    x1 = 1;
    bool any = false;
    for (const auto& s : data_.series()) {
        if (s.points.empty())
            continue;
        const double a = xOf(s.points.front()), b = xOf(s.points.back());
        x0 = any ? std::min(x0, a) : a;
        x1 = any ? std::max(x1, b) : b;
        any = true;
    }
    if (x1 <= x0)
        x1 = x0 + 1;
}

void PlotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area(Left, Top, std::max(10, width() - Left - Right), std::max(10, height() - Top - Bottom));
    double x0, x1;
    dataRange(x0, x1);
    double right = following ? x1 : xEnd;
    double span = xSpan > 0 ? xSpan : x1 - x0;
    double left = right - span;
    // The curves in the device's pixels: on a screen of two pixels a point they stay as thin.
    // (The engine's device: a widget rendered into an image is redirected to it.)
    const qreal ratio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    const QSize pixels(std::max(1, qRound(area.width() * ratio)), std::max(1, qRound(area.height() * ratio)));
    const double sx = pixels.width() / (right - left);
    std::vector<std::vector<PlotColumn>> curves(data_.series().size());
    for (std::size_t k = 0; k < data_.series().size(); ++k)
        if (!hidden[k])
            curves[k] = PlotColumns(data_.series()[k], byTime, left, sx, pixels.width());
    // The y range: fixed, or what the visible points need.
    double lo = yMin, hi = yMax;
    if (autoY) {
        bool any = false;
        for (const auto& curve : curves)
            for (const auto& c : curve) {
                if (c.x < 0 || c.x > pixels.width())
                    continue;
                lo = any ? std::min(lo, c.min) : c.min;
                hi = any ? std::max(hi, c.max) : c.max;
                any = true;
            }
        if (!any)
            lo = 0, hi = 1;
        const double pad = (hi - lo) * 0.05 + (hi == lo ? 1 : 0);
        lo -= pad;
        hi += pad;
    }
    if (hi <= lo)
        hi = lo + 1;

    painter.setPen(QColor(225, 225, 225));
    for (int i = 0; i <= 4; ++i) {
        const int y = area.top() + area.height() * i / 4;
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, y - 8, Left - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(hi - (hi - lo) * i / 4, 'g', 5));
        painter.setPen(QColor(225, 225, 225));
    }
    painter.setPen(Qt::black);
    painter.drawRect(area);
    painter.drawText(QRect(area.left(), area.bottom() + 2, area.width(), Bottom - 2), Qt::AlignLeft,
        QString::number(left, 'f', byTime ? 2 : 0));
    painter.drawText(QRect(area.left(), area.bottom() + 2, area.width(), Bottom - 2), Qt::AlignRight,
        QString::number(right, 'f', byTime ? 2 : 0) + (byTime ? QStringLiteral(" s") : QString()));

    const double sy = pixels.height() / (hi - lo);
    drawCurves(painter, area, pixels, curves, hi, sy);
    for (std::size_t k = 0; k < data_.series().size(); ++k) {
        const QRect r = legendRect(k);
        painter.fillRect(QRect(r.left(), r.top() + 5, 12, 6), hidden[k] ? QColor(200, 200, 200) : SeriesColour(k));
        painter.setPen(hidden[k] ? QColor(160, 160, 160) : QColor(Qt::black));
        painter.drawText(
            r.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(data_.series()[k].name));
    }
}

void PlotView::drawCurves(QPainter& painter, const QRect& area, QSize pixels,
    const std::vector<std::vector<PlotColumn>>& curves, double hi, double sy)
{
    if (columns_.width() != pixels.height() || columns_.height() != pixels.width()) {
        columns_ = QImage(pixels.height(), pixels.width(), QImage::Format_ARGB32_Premultiplied);
        frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    const auto rowOf = [&](double v) { return (hi - v) * sy - 1; };
    ColumnRuns runs(columns_);
    // Later series over earlier ones, as the legend lists them: the last is drawn first.
    for (std::size_t k = curves.size(); k-- > 0;) {
        if (hidden[k])
            continue;
        runs.setColour(SeriesColour(k).rgba());
        const PlotColumn* previous = nullptr;
        for (const auto& c : curves[k]) {
            runs.run(c.x, rowOf(c.min), rowOf(c.max));
            if (previous)
                runs.segment(previous->x, rowOf(previous->last), c.x, rowOf(c.first));
            previous = &c;
        }
    }
    Transpose(columns_, frame_);
    frame_.setDevicePixelRatio(static_cast<qreal>(pixels.width()) / area.width());
    painter.drawImage(area.topLeft(), frame_);
}

void PlotView::mousePressEvent(QMouseEvent* event)
{
    for (std::size_t k = 0; k < data_.series().size(); ++k) {
        if (legendRect(k).contains(event->position().toPoint())) {
            hidden[k] = !hidden[k];
            update();
            return;
        }
    }
    dragFrom_ = event->position().toPoint();
    double x0, x1;
    dataRange(x0, x1);
    dragEnd_ = following ? x1 : xEnd;
}

void PlotView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    double x0, x1;
    dataRange(x0, x1);
    const double span = xSpan > 0 ? xSpan : x1 - x0;
    const double perPixel = span / std::max(10, width() - Left - Right);
    xSpan = span;
    following = false;
    xEnd = dragEnd_ - (event->position().x() - dragFrom_.x()) * perPixel;
    update();
}

void PlotView::wheelEvent(QWheelEvent* event)
{
    double x0, x1;
    dataRange(x0, x1);
    const double right = following ? x1 : xEnd;
    const double span = xSpan > 0 ? xSpan : x1 - x0;
    const double factor = event->angleDelta().y() > 0 ? 0.8 : 1.25;
    const double w = std::max(10, width() - Left - Right);
    const double at = right - span + (event->position().x() - Left) / w * span;
    xSpan = std::max(span * factor, 1e-3);
    // The point under the mouse stays where it is.
    xEnd = at + (right - at) * factor;
    following = following && event->angleDelta().y() < 0 && xEnd >= x1;
    update();
}

} // namespace korvalin::monitor
