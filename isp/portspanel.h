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
    void drivePb0();
    void drivePb2();

    QCheckBox* pb0Box; // drives RTS, as its caption says
    QCheckBox* pb2Box;
    QCheckBox* pb1Box; // display only, set by the window's receive poll
    // The chip drawn between the boxes: its body and the three pin stubs.
    QWidget* chipBody;
    QWidget* pb0Stub;
    QWidget* pb2Stub;
    QWidget* pb1Stub;

private:
    Rscom& com_;
};

} // namespace korvalin
