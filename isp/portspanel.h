#pragma once

#include <QFrame>

class QCheckBox;

namespace korvalin {

class CycleGate;
class Rscom;

// The "Ports" tab: PB0 and PB2 set by hand through RTS and the break, PB1 watched on CTS.
// A checked box means a high pin, the inverse of the line state.
class PortsPanel : public QFrame {
    Q_OBJECT
public:
    PortsPanel(Rscom& com, CycleGate& gate, QWidget* parent);

    // Run on every change of the box's state, whether the user or code made it.
    void CheckBoxDTRClick();
    void CheckBoxTXDClick();

    QCheckBox* CheckBoxDTR; // drives RTS, as its caption says
    QCheckBox* CheckBoxTXD;
    QCheckBox* CheckBoxCTS; // display only, set by Timer1Timer
    // The chip drawn between the boxes: its body and the three pin stubs.
    QWidget* Shape1;
    QWidget* Shape2;
    QWidget* Shape3;
    QWidget* Shape4;

private:
    Rscom& com_;
};

} // namespace korvalin
