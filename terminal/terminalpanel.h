#pragma once

#include "terminal/terminallogic.h"

#include <QFrame>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvalin {

class CycleGate;
class KeyMemo;
class Rscom;

// The "Terminal" tab: bytes in decimal and text both ways, line speed and lines by hand.
class TerminalPanel : public QFrame {
    Q_OBJECT
public:
    TerminalPanel(Rscom& com, CycleGate& gate, QWidget* parent, std::size_t maxLines = TerminalReceiver::MaxLines);

    // The port the speed box reopens (the window's ComPortNumber).
    std::function<int()> portNumber = [] { return 0; };

    // Takes every received byte into the receive memos (the first part of Timer1's tick).
    void receive();
    void ClearClick();
    void Memo1OnkeyPress(char32_t key);
    void Memo3OnkeyPress(char32_t key);
    void BaudSelChange();
    void DTRselClick();
    void RTSselClick();
    void TXDselClick();

    int decimalEntry() const { return entry_.decimalEntry; }
    const TerminalReceiver& receiver() const { return receiver_; }

    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label2;
    KeyMemo* MemoBinOut;
    QPlainTextEdit* MemoBinIn;
    KeyMemo* MemoTextOut;
    QPlainTextEdit* MemoTextIn;
    QComboBox* BaudSel;
    QCheckBox* DTRsel;
    QCheckBox* RTSsel;
    QCheckBox* TXDsel;
    QCheckBox* CTSin; // display only
    QPushButton* Clear;

Q_SIGNALS:
    // The speed box reopened the port: 1 when it is open now, 0 when the text was no rate
    // it could take and the port is closed. The window marks its port menu and starts Timer1.
    void portReopened(int opened);

private:
    void showReceived();

    Rscom& com_;
    CycleGate& gate_;
    DecimalAccumulator entry_;
    TerminalReceiver receiver_;
};

} // namespace korvalin
