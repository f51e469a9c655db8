#pragma once

#include <QFrame>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace korvalin {

class CycleGate;
class Isp;
class Rscom;

// The "Fuses" tab: two fuse presets and a status box.
class FusesPanel : public QFrame {
    Q_OBJECT
public:
    FusesPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent);

    QGroupBox* GroupBox1;
    QPushButton* ProgramHex;
    QPushButton* ButtonKal;
    QLineEdit* Edit4;

private:
    Rscom& com_;
    Isp& isp_;
    CycleGate& gate_;
};

} // namespace korvalin
