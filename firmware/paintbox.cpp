#include "firmware/paintbox.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstdlib>

namespace korvalin {

PaintBox::PaintBox(QWidget* parent, int width, int height)
    : QWidget(parent)
    , canvas_(width, height, QImage::Format_RGB32)
{
    resize(width, height);
    setAttribute(Qt::WA_OpaquePaintEvent); // the image covers every pixel
    canvas_.fill(parent ? parent->palette().color(QPalette::Window) : Qt::lightGray);
}

void PaintBox::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.drawImage(event->rect(), canvas_, event->rect());
}

void PaintBox::clear()
{
    canvas_.fill(Qt::white);
    const int w = canvas_.width();
    const int h = canvas_.height();
    for (int x = 0; x < w; ++x) {
        plot(x, 0);
        plot(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        plot(0, y);
        plot(w - 1, y);
    }
    dirty_ = canvas_.rect();
    update();
}

void PaintBox::moveTo(int x, int y)
{
    pen_ = {x, y};
}

void PaintBox::lineTo(int x, int y)
{
    // Bresenham from the pen to (x, y), leaving out the end point as the classic canvas
    // does, so joined segments set each pixel once.
    int x0 = pen_.x();
    int y0 = pen_.y();
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        plot(x0, y0);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    const QRect segment = QRect(pen_, QPoint(x, y)).normalized();
    dirty_ |= segment;
    update(segment);
    pen_ = {x, y};
}

void PaintBox::present()
{
    if (dirty_.isEmpty())
        return;
    if (isVisible())
        repaint(dirty_);
    dirty_ = {};
}

void PaintBox::plot(int x, int y)
{
    if (canvas_.rect().contains(x, y))
        canvas_.setPixel(x, y, qRgb(0, 0, 0));
}

} // namespace korvalin
