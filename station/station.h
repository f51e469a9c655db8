#pragma once

#include "isp/cyclegate.h"
#include "logicanalyzer/recorder.h"
#include "serial/portnames.h"
#include "serial/rscom.h"
#include "virtualkit/chip.h"
#include "virtualkit/gdbtarget.h"
#include "virtualkit/virtualkit.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

class QTimer;

namespace korvalin {

class Clock;
class GdbServer;
class LineFactory;

// What differs between the program, a run without a window and the tests.
struct StationSetup {
    // The system clock when empty.
    std::unique_ptr<Clock> clock;
    // Where the chip keeps its memory files.
    std::filesystem::path dir = ".";
    // What a new chip's flash holds: the kit firmware, or nothing.
    std::span<const std::uint8_t> newChipFlash;
    // The devices behind the port names; the platform's ports, with the virtual kit on
    // "virtual", when empty.
    std::function<std::unique_ptr<LineFactory>(VirtualKit&)> lines;
    PortTable ports;
    std::size_t recordingBytes = logic::Capture::DefaultBytes;
    // False leaves the kit's socket empty: the port then finds no chip to program.
    bool chipInSocket = true;
};

// The PC with the kit on its port: the clock, the virtual kit and its chip, the port routines,
// the gate of the programming cycles, avr-gdb's server and the logic analyzer's recorder.
// Windows take references to its parts and own only their widgets, so the kit runs, records
// and serves the debugger with no window at all.
//
//     StationSetup setup;
//     setup.newChipFlash = KitFirmwareImage();
//     Station station(std::move(setup));
//     station.startTicker();
//     station.com().portOpen("COM9:9600,N,8,1");
class Station {
public:
    explicit Station(StationSetup setup = {});
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    Clock& clock() { return *clock_; }
    VirtualKit& kit() { return kit_; }
    VirtualChip& chip() { return chip_; }
    Rscom& com() { return com_; }
    CycleGate& gate() { return gate_; }
    logic::Recorder& recorder() { return recorder_; }
    GdbServer& gdb() { return *gdb_; }
    KitGdbTarget& gdbTarget() { return gdbTarget_; }

    // avr-gdb's server on 127.0.0.1:`port`; false with the reason when the port cannot be had.
    bool startGdb(int port, QString* error = nullptr);
    // Runs the kit in real time from the event loop, and lets a program that the engine
    // cannot run in real time fall behind instead of holding the loop.
    void startTicker();

private:
    std::unique_ptr<Clock> clock_;
    VirtualKit kit_;
    VirtualChip chip_;
    std::unique_ptr<LineFactory> lines_;
    Rscom com_;
    CycleGate gate_;
    logic::Recorder recorder_;
    KitGdbTarget gdbTarget_;
    std::unique_ptr<GdbServer> gdb_; // before the target it serves
    std::unique_ptr<QTimer> ticker_;
};

} // namespace korvalin
