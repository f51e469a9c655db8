#pragma once

#include "virtualkit/kitmonitor.h"

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace korvalin {

class ChipView;
struct AdapterChoice;
class CycleGate;
class GdbServer;
class LogicWindow;
class Station;

// "Virtuelles Kit": the virtual kit's chip at work beside the main window, with the
// potentiometer, the reset button and a new chip at hand. It reads the kit about 30 times a
// second while it is shown and not during a programming cycle, whose busy waits own the
// thread; hidden it costs nothing. A dialog without modality, so that screen readers announce
// it as a window of its own.
class KitWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int FrameMs = 33;

    // The window shows `station`'s kit and drives its debugger's server.
    explicit KitWindow(Station& station, QWidget* parent = nullptr);
    ~KitWindow() override;

    // Shows the window, or brings it to the front when it is already open.
    void showAndRaise();
    // One frame: reads the kit and shows it.
    void refresh();
    KitMonitor& monitor() { return monitor_; }
    const KitMonitor::Frame& lastFrame() const { return frame_; }

    QTimer* RefreshTimer;
    ChipView* Chip;
    QLabel* StateLabel;
    QLabel* UnmodelledLabel;
    QLabel* TrafficLabel;
    QSlider* PotSlider; // hundredths of a volt
    QLabel* PotLabel;
    QCheckBox* PotSweep; // "dreht sich selbst"
    QPushButton* ResetButton;
    QPushButton* NewChipButton;
    QPushButton* LogicButton; // "Logikanalysator ..."
    // The recording is the station's: it goes on while both windows are closed.
    LogicWindow* Logic;

    // Asks before the chip is replaced, and whether the new one comes with the kit firmware
    // or blank: a message box unless a test replaces it.
    enum class NewChip { Keep, Blank, WithFirmware };
    std::function<NewChip()> chooseNewChip;
    std::function<void(const QString&)> reportError;

    // The USB adapter the kit sits behind: one of AdapterModelNames, the station's choice.
    QComboBox* AdapterBox;

    // "avr-gdb an Port": the chip as avr-gdb's remote target on 127.0.0.1, off by default.
    QCheckBox* GdbCheck;
    QSpinBox* GdbPort;
    GdbServer* Gdb; // the station's
    // Turns the server on at `port` as the check box does; false (and a message) when the
    // port cannot be had.
    bool startGdb(int port);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateRunning();
    void showFrame(const KitMonitor::Frame& frame);
    void potMoved(int value);
    void sweepToggled(bool on);
    void newChipClick();
    void gdbToggled(bool on);
    void showGdbState();

    VirtualChip& chip_;
    KitMonitor monitor_;
    CycleGate& gate_;
    AdapterChoice& adapter_;
    KitMonitor::Frame frame_;
    bool placed_ = false;
};

} // namespace korvalin
