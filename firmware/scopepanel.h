#pragma once

#include "firmware/monitorlink.h"
#include "firmware/scopetab.h"

#include <QFrame>

class QLabel;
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
    void captureOneChannel();
    void captureTwoChannels();

    PaintBox* plotBox;
    QPushButton* oneChannelButton;
    QPushButton* twoChannelsButton;
    // Under the plot while the firmware does not answer.
    QLabel* silentLabel;

private:
    void showSilence();
    MonitorLink link_;
    ScopeTab tab_;
};

} // namespace korvalin
