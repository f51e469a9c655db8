#include "firmware/paintbox.h"

#include <QPainter>

namespace korvalin {

PaintBox::PaintBox(QWidget* parent, int width, int height)
    : QWidget(parent), canvas_(width, height, QImage::Format_RGB32)
{
    resize(width, height);
    canvas_.fill(parent ? parent->palette().color(QPalette::Window) : Qt::lightGray);
}

void PaintBox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.drawImage(0, 0, canvas_);
}

} // namespace korvalin
