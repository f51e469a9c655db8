#include "isp/portspanel.h"

#include "isp/cyclecontrols.h"
#include "isp/cyclegate.h"
#include "serial/rscom.h"

#include <QCheckBox>
#include <QPainter>

namespace korvalin {

namespace {

// A rectangle with a black one-pixel outline and a white inside; one pixel high it is a line.
class ShapeWidget final : public QWidget {
public:
    ShapeWidget(QWidget* parent, int left, int top, int width, int height)
        : QWidget(parent)
    {
        setGeometry(left, top, width, height);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

PortsPanel::PortsPanel(Rscom& com, CycleGate& gate, QWidget* parent)
    : QFrame(parent)
    , com_(com)
{
    setGeometry(56, 40, 353, 233);
    chipBody = new ShapeWidget(this, 152, 40, 49, 81);
    pb0Stub = new ShapeWidget(this, 120, 56, 25, 1);
    pb2Stub = new ShapeWidget(this, 120, 104, 25, 1);
    pb1Stub = new ShapeWidget(this, 208, 80, 25, 1);
    pb0Box = new QCheckBox(QStringLiteral("PB0 (RTS)"), this);
    pb0Box->setGeometry(40, 48, 73, 17);
    pb0Box->setChecked(true);
    pb2Box = new QCheckBox(QStringLiteral("PB2 (TXD)"), this);
    pb2Box->setGeometry(40, 96, 81, 17);
    pb2Box->setChecked(true);
    pb1Box = new QCheckBox(QStringLiteral("PB1 (CTS)"), this);
    pb1Box->setGeometry(240, 72, 89, 17);

    // Connected after the start state is set: the port has just opened with both pins high.
    connect(pb0Box, &QCheckBox::toggled, this, &PortsPanel::drivePb0);
    connect(pb2Box, &QCheckBox::toggled, this, &PortsPanel::drivePb2);

    // A programming cycle clocks these very lines. Code may still set the boxes meanwhile
    // (the upload unchecks them), and their handlers then run as always.
    DisableDuringCycles(gate, {pb0Box, pb2Box});
}

void PortsPanel::drivePb0()
{
    com_.setRts(pb0Box->isChecked() ? 0 : 1); // checked: RTS cleared, PB0 high
}

void PortsPanel::drivePb2()
{
    com_.setTxd(pb2Box->isChecked() ? 0 : 1); // checked: no break, PB2 high
}

} // namespace korvalin
