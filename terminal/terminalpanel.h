#pragma once

#include <QFrame>

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

namespace korvalin {

class CycleGate;
class Rscom;

// The "Terminal" tab: bytes in decimal and text both ways, line speed and lines by hand.
class TerminalPanel : public QFrame {
    Q_OBJECT
public:
    TerminalPanel(Rscom& com, CycleGate& gate, QWidget* parent);

    // Takes every received byte into the receive memos (the first part of Timer1's tick).
    void receive();
    void ClearClick();

    QPlainTextEdit* MemoBinOut;
    QPlainTextEdit* MemoBinIn;
    QPlainTextEdit* MemoTextOut;
    QPlainTextEdit* MemoTextIn;
    QComboBox* BaudSel;
    QCheckBox* DTRsel;
    QCheckBox* RTSsel;
    QCheckBox* TXDsel;
    QCheckBox* CTSin; // display only

private:
    Rscom& com_;
    CycleGate& gate_;
};

} // namespace korvalin
