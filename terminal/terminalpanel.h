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

    // The port the speed box reopens (the window's portNumber).
    std::function<int()> portNumber = [] { return 0; };

    // Takes every received byte into the receive memos (the first part of the receive poll's tick).
    void receive();
    void clearMemos();
    void decimalKeyPressed(char32_t key);
    void textKeyPressed(char32_t key);
    void changeSpeed();
    void driveDtr();
    void driveRts();
    void driveTxd();

    int decimalEntry() const { return entry_.decimalEntry; }
    const TerminalReceiver& receiver() const { return receiver_; }

    QLabel* bytesOutLabel;
    QLabel* bytesInLabel;
    QLabel* textOutLabel;
    QLabel* textInLabel;
    QLabel* baudLabel;
    KeyMemo* decimalOut;
    QPlainTextEdit* decimalIn;
    KeyMemo* textOut;
    QPlainTextEdit* textIn;
    QComboBox* speedBox;
    QCheckBox* dtrBox;
    QCheckBox* rtsBox;
    QCheckBox* txdBox;
    QCheckBox* ctsBox; // display only
    QPushButton* clearButton;
    QPushButton* monitorButton; // opens "Serieller Monitor ..."

Q_SIGNALS:
    // The speed box reopened the port: 1 when it is open now, 0 when the text was no rate
    // it could take and the port is closed. The window marks its port menu.
    void portReopened(bool opened);

private:
    void showReceived();

    Rscom& com_;
    CycleGate& gate_;
    DecimalAccumulator entry_;
    TerminalReceiver receiver_;
};

} // namespace korvalin
