#include "firmware/scopepanel.h"

#include "firmware/paintbox.h"

#include <QPainter>
#include <QPushButton>

namespace korvalin {

ScopePanel::ScopePanel(Rscom& com, QWidget* parent) : QFrame(parent), com_(com)
{
    setGeometry(8, 24, 473, 313);
    PaintBox1 = new PaintBox(this, 363, 258);
    PaintBox1->move(16, 24);
    Button4 = new QPushButton(QStringLiteral("1 Kanal"), this);
    Button4->setGeometry(392, 24, 73, 33);
    Button5 = new QPushButton(QStringLiteral("2 Kanäle"), this);
    Button5->setGeometry(392, 64, 73, 33);
}

void ScopePanel::clearPlot()
{
    QPainter p(&PaintBox1->canvas());
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // A rectangle from (0, 0) to (w, h) covers columns 0..w-1 and rows 0..h-1; QPainter's
    // outline of a w-1 by h-1 rectangle lands on exactly those pixels.
    p.drawRect(0, 0, PaintBox1->width() - 1, PaintBox1->height() - 1);
    PaintBox1->update();
}

} // namespace korvalin
