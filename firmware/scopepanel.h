#pragma once

#include <QFrame>

class QPushButton;

namespace korvalin {

class Rscom;
class PaintBox;

// The "Scope" tab: one or two channels fetched from the kit firmware and plotted.
class ScopePanel : public QFrame {
    Q_OBJECT
public:
    ScopePanel(Rscom& com, QWidget* parent);

    // White area inside a one-pixel black frame.
    void clearPlot();

    PaintBox* PaintBox1;
    QPushButton* Button4;
    QPushButton* Button5;

private:
    Rscom& com_;
};

} // namespace korvalin
