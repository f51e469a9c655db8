#pragma once

#include <QFrame>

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
    void ProgramHexClick();
    void ButtonKalClick();
    // Writes fuseHigh, fuseLow and fuseExtended into the chip and reports in Edit4. The
    // buttons call it with the cycle gate held.
    void programFuses();

    // The fuse bytes to write; their low eight bits are sent. Start values: the 1 MHz preset.
    int fuseLow = 0x62;
    int fuseHigh = 0xDF;
    int fuseExtended = 0xFE;

    QGroupBox* GroupBox1;
    QPushButton* ProgramHex;
    QPushButton* ButtonKal;
    QLineEdit* Edit4;
    // "Chip lesen": one cycle that reads signature, fuses, lock bits and calibration into
    // ChipReport, with what each preset would change.
    QPushButton* ChipRead;
    // "Prüfen": the fuse cycle reads the fuses back.
    QCheckBox* Verify;
    QPlainTextEdit* ChipReport;
    void ChipReadClick();

private:
    void presetClick(const FusePreset& preset);
    void showReport(const std::vector<std::string>& lines);

    Rscom& com_;
    Isp& isp_;
    CycleGate& gate_;
};

} // namespace korvalin
