#pragma once

#include "firmware/interfacetab.h"
#include "firmware/monitorlink.h"

#include <QFrame>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace korvalin {

class Rscom;

// The "Interface" tab: PB0, PB3 and PB4 through the kit firmware, two analog inputs, PWM.
// The widgets only pass events to InterfaceTab and show its state.
class InterfacePanel : public QFrame {
    Q_OBJECT
public:
    InterfacePanel(Rscom& com, QWidget* parent);

    // Entering the tab: the six register boxes unchecked in order, each change sending.
    void uncheckRegisterBoxes();
    void Timer2Timer();

    InterfaceTab& logic() { return tab_; }

    QLabel* Label7;
    QScrollBar* ScrollBar1;
    QLabel* Label13;
    QPushButton* Button3;
    QCheckBox* CheckBox1; // ddrb.0
    QCheckBox* CheckBox2; // ddrb.3
    QCheckBox* CheckBox3; // ddrb.4
    QCheckBox* CheckBox4; // portb.0
    QCheckBox* CheckBox5; // portb.3
    QCheckBox* CheckBox6; // portb.4
    QCheckBox* CheckBox7; // pinb.0, display only
    QCheckBox* CheckBox8; // pinb.3, display only
    QCheckBox* CheckBox9; // pinb.4, display only
    QLineEdit* Edit3; // ADC3
    QLabel* Label12;
    QLineEdit* Edit2; // ADC2
    QLabel* Label15;
    // Under the controls while the firmware does not answer.
    QLabel* LabelSilent;

private:
    QCheckBox* registerBox(InterfaceTab::Box box) const;
    void showPoll();

    MonitorLink link_;
    InterfaceTab tab_;
};

} // namespace korvalin
