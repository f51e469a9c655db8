#pragma once

#include <QFrame>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvalin {

class CycleGate;
struct FusePreset;
class Isp;
class Rscom;

// The "Fuses" tab: two fuse presets and a status box.
class FusesPanel : public QFrame {
    Q_OBJECT
public:
    FusesPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent);

    // The two buttons: each sets the three fuse values of its preset and runs programFuses.
    void programFuses8Mhz();
    void programFuses1Mhz();
    // Writes fuseHigh, fuseLow and fuseExtended into the chip and reports in statusBox. The
    // buttons call it with the cycle gate held.
    void programFuses();

    // The fuse bytes to write; their low eight bits are sent. Start values: the 1 MHz preset.
    int fuseLow = 0x62;
    int fuseHigh = 0xDF;
    int fuseExtended = 0xFE;

    QGroupBox* presetGroup;
    QPushButton* fuses8MhzButton;
    QPushButton* fuses1MhzButton;
    QLineEdit* statusBox;
    // Under the buttons: why the last cycle failed, where "  Fehler" alone would mislead.
    QLabel* reasonLabel;

private:
    void programPreset(const FusePreset& preset);

    Rscom& com_;
    Isp& isp_;
    CycleGate& gate_;
};

} // namespace korvalin
