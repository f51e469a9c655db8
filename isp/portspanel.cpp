#include "isp/portspanel.h"

#include <QCheckBox>

namespace korvalin {

PortsPanel::PortsPanel(Rscom& com, CycleGate& gate, QWidget* parent) : QFrame(parent), com_(com), gate_(gate)
{
    setGeometry(56, 40, 353, 233);
    CheckBoxDTR = new QCheckBox(QStringLiteral("PB0 (RTS)"), this);
    CheckBoxDTR->setGeometry(40, 48, 73, 17);
    CheckBoxDTR->setChecked(true);
    CheckBoxTXD = new QCheckBox(QStringLiteral("PB2 (TXD)"), this);
    CheckBoxTXD->setGeometry(40, 96, 81, 17);
    CheckBoxTXD->setChecked(true);
    CheckBoxCTS = new QCheckBox(QStringLiteral("PB1 (CTS)"), this);
    CheckBoxCTS->setGeometry(240, 72, 89, 17);
}

} // namespace korvalin
