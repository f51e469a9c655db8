#pragma once

#include <QFrame>

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace korvalin {

class CycleGate;
class Isp;
class Rscom;

// The "Upload" tab: the HEX listing, progress, status and the two upload buttons.
class UploadPanel : public QFrame {
    Q_OBJECT
public:
    UploadPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent);

    QPlainTextEdit* Memo1;
    QProgressBar* ProgressBar2;
    QLineEdit* Edit6;
    QPushButton* Upload;
    QPushButton* Button7;

private:
    Rscom& com_;
    Isp& isp_;
    CycleGate& gate_;
};

} // namespace korvalin
