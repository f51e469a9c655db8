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
    void poll();

    InterfaceTab& logic() { return tab_; }

    QLabel* pwmLabel;
    QScrollBar* pwmBar;
    QLabel* pwmValue;
    QPushButton* startPwmButton;
    QCheckBox* ddrb0Box;
    QCheckBox* ddrb3Box;
    QCheckBox* ddrb4Box;
    QCheckBox* portb0Box;
    QCheckBox* portb3Box;
    QCheckBox* portb4Box;
    QCheckBox* pinb0Box; // display only
    QCheckBox* pinb3Box; // display only
    QCheckBox* pinb4Box; // display only
    QLineEdit* adc3Edit;
    QLabel* adc3Label;
    QLineEdit* adc2Edit;
    QLabel* adc2Label;
    // Under the controls while the firmware does not answer.
    QLabel* silentLabel;

private:
    QCheckBox* registerBox(InterfaceTab::Box box) const;
    void showPoll();

    MonitorLink link_;
    InterfaceTab tab_;
};

} // namespace korvalin
