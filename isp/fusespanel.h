#pragma once

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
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
    // "Chip lesen": one cycle that reads signature, fuses, lock bits and calibration into
    // chipReport, with what each preset would change.
    QPushButton* chipReadButton;
    // "Prüfen": the fuse cycle reads the fuses back.
    QCheckBox* verifyBox;
    QPlainTextEdit* chipReport;
    void readChip();

private:
    // Runs `work` as a programming cycle: the gate held, the status and report cleared, the
    // waits in the line's time; the focus goes back where it was.
    void inCycle(const std::function<void()>& work);
    void programPreset(const FusePreset& preset);
    void showReport(const std::vector<std::string>& lines);

    Rscom& com_;
    Isp& isp_;
    CycleGate& gate_;
};

} // namespace korvalin
