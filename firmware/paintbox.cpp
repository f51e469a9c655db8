#include "firmware/paintbox.h"

#include <QLocale>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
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

QRgb PaintBox::channelColour(int channel)
{
    return channel == 2 ? qRgb(215, 40, 30) : qRgb(20, 80, 210);
}

void PaintBox::clear()
{
    canvas_.fill(Qt::white);
    const int w = canvas_.width();
    const int h = canvas_.height();
    {
        QPainter p(&canvas_);
        QFont small = font();
        small.setPixelSize(9);
        p.setFont(small);
        // Sample s lies on row 256 - s: quarters of 5 V every 64 steps, 2.5 V on row 128.
        for (int quarter = 1; quarter <= 3; ++quarter) {
            const int y = ScopeTab::row(quarter * 64);
            const int grey = quarter == 2 ? 205 : 228;
            p.setPen(QColor(grey, grey, grey));
            p.drawLine(1, y, w - 2, y);
        }
        p.setPen(QColor(228, 228, 228));
        for (int x = 46; x < w - 2; x += 45)
            p.drawLine(x, 1, x, h - 2);
        p.setPen(QColor(150, 150, 150));
        p.drawText(QRect(3, 2, 40, 11), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("5 V"));
        p.drawText(QRect(3, ScopeTab::row(128) - 11, 40, 11), Qt::AlignLeft | Qt::AlignBottom,
            QLocale().toString(2.5) + QStringLiteral(" V"));
        p.drawText(QRect(3, ScopeTab::row(0) - 11, 40, 11), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("0 V"));
    }
    ink_ = qRgb(0, 0, 0);
    for (int x = 0; x < w; ++x) {
        plot(x, 0);
        plot(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        plot(0, y);
        plot(w - 1, y);
    }
    ink_ = channelColour(1);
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

void PaintBox::setChannel(int channel)
{
    ink_ = channelColour(channel);
}

void PaintBox::legend(int channels)
{
    QPainter p(&canvas_);
    QFont small = font();
    small.setPixelSize(9);
    p.setFont(small);
    const QFontMetrics metrics(small);
    const QString names[2] = {QStringLiteral("ADC2/PB4"), QStringLiteral("ADC3/PB3")};
    int x = canvas_.width() - 4;
    QRect drawn;
    for (int channel = channels; channel >= 1; --channel) {
        const QString& name = names[channel - 1];
        x -= metrics.horizontalAdvance(name);
        const QRect text(x, 3, metrics.horizontalAdvance(name), 11);
        p.setPen(QColor(channelColour(channel)));
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
        p.drawLine(x - 14, 8, x - 4, 8);
        drawn |= text.adjusted(-14, 0, 0, 0);
        x -= 22;
    }
    dirty_ |= drawn;
    update(drawn);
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
        canvas_.setPixel(x, y, ink_);
}

} // namespace korvalin
