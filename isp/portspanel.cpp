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
    Shape1 = new ShapeWidget(this, 152, 40, 49, 81);
    Shape2 = new ShapeWidget(this, 120, 56, 25, 1);
    Shape3 = new ShapeWidget(this, 120, 104, 25, 1);
    Shape4 = new ShapeWidget(this, 208, 80, 25, 1);
    CheckBoxDTR = new QCheckBox(QStringLiteral("PB0 (RTS)"), this);
    CheckBoxDTR->setGeometry(40, 48, 73, 17);
    CheckBoxDTR->setChecked(true);
    CheckBoxTXD = new QCheckBox(QStringLiteral("PB2 (TXD)"), this);
    CheckBoxTXD->setGeometry(40, 96, 81, 17);
    CheckBoxTXD->setChecked(true);
    CheckBoxCTS = new QCheckBox(QStringLiteral("PB1 (CTS)"), this);
    CheckBoxCTS->setGeometry(240, 72, 89, 17);

    // Connected after the start state is set: the port has just opened with both pins high.
    connect(CheckBoxDTR, &QCheckBox::toggled, this, &PortsPanel::CheckBoxDTRClick);
    connect(CheckBoxTXD, &QCheckBox::toggled, this, &PortsPanel::CheckBoxTXDClick);

    // A programming cycle clocks these very lines. Code may still set the boxes meanwhile
    // (the upload unchecks them), and their handlers then run as always.
    DisableDuringCycles(gate, {CheckBoxDTR, CheckBoxTXD});
}

void PortsPanel::CheckBoxDTRClick()
{
    com_.setRts(CheckBoxDTR->isChecked() ? 0 : 1); // checked: RTS cleared, PB0 high
}

void PortsPanel::CheckBoxTXDClick()
{
    com_.setTxd(CheckBoxTXD->isChecked() ? 0 : 1); // checked: no break, PB2 high
}

} // namespace korvalin
