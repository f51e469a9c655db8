#include "isp/fusespanel.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace korvalin {

FusesPanel::FusesPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent)
    : QFrame(parent), com_(com), isp_(isp), gate_(gate)
{
    setGeometry(8, 24, 473, 297);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(24, 32, 425, 241);
    ProgramHex = new QPushButton(QStringLiteral("Fuses 8 MHz, ZAV Bootloader"), GroupBox1);
    ProgramHex->setGeometry(24, 32, 201, 33);
    ButtonKal = new QPushButton(QStringLiteral("Fuses 1 MHz, Default Settings"), GroupBox1);
    ButtonKal->setGeometry(24, 80, 201, 33);
    Edit4 = new QLineEdit(QStringLiteral(" "), GroupBox1);
    Edit4->setGeometry(312, 92, 73, 21);
}

} // namespace korvalin
