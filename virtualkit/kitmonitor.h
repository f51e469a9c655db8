#pragma once

#include "virtualkit/pinbus.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvalin {

class VirtualChip;
class VirtualKit;

// What the kit window shows of the virtual kit, as numbers and states, and the hand that moves
// its controls; plain C++ so that tests drive it on the test clock without a window. The words
// for them are in virtualkit/kitstatetext.h.
//
// Each frame runs the kit up to the clock and reads the chip: the pins' lamps, three
// voltages, the chip's state and the bytes on the serial line. While watching, it hears of
// every change on a pin and adds up each pin's high time, so a pin that switches faster than
// the frames (a PWM) shows the share of the frame it spent high.
//
//     KitMonitor monitor(kit, chip);
//     monitor.setWatching(true);
//     KitMonitor::Frame f = monitor.frame();
class KitMonitor {
public:
    static constexpr int Pins = 6; // PB0..PB5, PB5 being RESET

    struct Lamp {
        double glow = 0; // share of the frame the pin was high: 0 dark, 1 lit
        bool hollow = false; // an input that nothing drives
        bool operator==(const Lamp&) const = default;
    };
    enum class State { Blank, Reset, Programming, Running, Sleeping };

    struct Frame {
        std::array<Lamp, Pins> lamps {};
        double pb0Volts = 0;
        double pb3Volts = 0; // the potentiometer
        double pb4Volts = 0; // the filter
        // The pin switched during the frame: its volts are the frame's average, as the glow
        // is, not the level at the frame's end. Indexed by pin like the lamps.
        std::array<bool, Pins> averaged {};
        State state = State::Blank;
        int page = -1; // in programming mode: the flash page written last, if any
        double clockHz = 0;
        double slowdown = 1; // clock time per kit time: above 1 the chip runs behind
        std::uint64_t bytesToChip = 0;
        std::uint64_t bytesToPc = 0;
        // The program's accesses to what the engine does not model, since its last reset,
        // and the data address of the first (-1: none).
        std::int64_t unmodelledAccesses = 0;
        int firstUnmodelled = -1;
    };

    KitMonitor(VirtualKit& kit, VirtualChip& chip);
    ~KitMonitor();
    KitMonitor(const KitMonitor&) = delete;
    KitMonitor& operator=(const KitMonitor&) = delete;

    // Listens to the chip's pins only while on: a hidden window costs the chip nothing.
    void setWatching(bool on);
    bool watching() const { return watching_; }

    // Runs the kit up to now and reads it; the glow covers the time since the last frame.
    Frame frame();

    // Controls. The potentiometer: a voltage from 0 to 5 V by hand, or nullopt for the sweep.
    void setPot(std::optional<double> volts);
    double potVolts();
    // The board's reset button, held or let go.
    void pressReset(bool held);
    // A new chip in the socket, with the program new chips come with or blank; empty, or
    // why one of its files stayed or was not written.
    std::string insertNewChip(bool blank = false);

private:
    void pinsChanged(double t);
    void addHighTime(double t);
    void readVolts(double t);
    std::array<std::optional<bool>, Pins> levels(double t);

    VirtualKit& kit_;
    VirtualChip& chip_;
    bool watching_ = false;
    PinBus::Subscription watch_;
    double frameStart_ = 0;
    double at_ = 0; // high times are added up to here
    std::array<std::optional<bool>, Pins> level_ {}; // nullopt: nothing drives the pin
    std::array<double, Pins> highMs_ {};
    // Volts times ms since the frame began, and each pin's volts since its last change: a
    // driven pin holds them until the next change.
    std::array<double, Pins> voltMs_ {};
    std::array<double, Pins> volts_ {};
    std::array<bool, Pins> changed_ {}; // the level changed during this frame
};

} // namespace korvalin
