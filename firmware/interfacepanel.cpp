#include "firmware/interfacepanel.h"

#include <QCheckBox>

namespace korvalin {

InterfacePanel::InterfacePanel(Rscom& com, QWidget* parent) : QFrame(parent), com_(com)
{
    setGeometry(16, 40, 457, 281);
    auto box = [this](const char* caption, int x, int y, int w) {
        auto* b = new QCheckBox(QString::fromLatin1(caption), this);
        b->setGeometry(x, y, w, 17);
        return b;
    };
    CheckBox1 = box("ddrb.0", 40, 136, 57);
    CheckBox4 = box("portb.0", 128, 136, 97);
    CheckBox2 = box("ddrb.3", 40, 184, 73);
    CheckBox5 = box("portb.3", 128, 184, 57);
    CheckBox3 = box("ddrb.4", 40, 240, 81);
    CheckBox6 = box("portb.4", 128, 240, 57);
}

void InterfacePanel::uncheckRegisterBoxes()
{
    for (auto* b : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6})
        b->setChecked(false);
}

void InterfacePanel::Timer2Timer() {}

} // namespace korvalin
