#pragma once

#include <QFrame>

class QCheckBox;

namespace korvalin {

class Rscom;

// The "Interface" tab: PB0, PB3 and PB4 through the kit firmware, two analog inputs, PWM.
class InterfacePanel : public QFrame {
    Q_OBJECT
public:
    InterfacePanel(Rscom& com, QWidget* parent);

    // Entering the tab: the six register boxes unchecked in order, each change sending.
    void uncheckRegisterBoxes();
    void Timer2Timer();

    QCheckBox* CheckBox1; // ddrb.0
    QCheckBox* CheckBox2; // ddrb.3
    QCheckBox* CheckBox3; // ddrb.4
    QCheckBox* CheckBox4; // portb.0
    QCheckBox* CheckBox5; // portb.3
    QCheckBox* CheckBox6; // portb.4

private:
    Rscom& com_;
};

} // namespace korvalin
