#pragma once

#include <QFrame>

class QCheckBox;

namespace korvalin {

class CycleGate;
class Rscom;

// The "Ports" tab: PB0 and PB2 set by hand through RTS and the break, PB1 watched on CTS.
class PortsPanel : public QFrame {
    Q_OBJECT
public:
    PortsPanel(Rscom& com, CycleGate& gate, QWidget* parent);

    QCheckBox* CheckBoxDTR; // drives RTS, as its caption says
    QCheckBox* CheckBoxTXD;
    QCheckBox* CheckBoxCTS; // display only

private:
    Rscom& com_;
    CycleGate& gate_;
};

} // namespace korvalin
