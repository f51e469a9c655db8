#pragma once

#include "attiny85/attiny85.h"
#include "runner/scenario.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin {
namespace logic {
class Capture;
}

namespace runner {

using FlashImage = std::array<std::uint8_t, avr::FlashBytes>;

// A HEX file read and checked as "Load Hex" reads it; nullopt and the window's reason (or
// why the path is not a readable file) otherwise.
std::optional<FlashImage> LoadProgram(const std::string& path, std::string& error);

// Everything of a run but the program: the same for every file of a batch.
struct RunSetup {
    double timeMs = 2000; // chip time
    avr::Attiny85::Fuses fuses; // factory fuses unless chosen
    std::optional<std::vector<std::uint8_t>> eeprom; // erased unless given
    int baud = 9600; // the PC's port, 8N1
    struct Send {
        // Chip time; AtStart: as soon as the program runs, after the chip's start-up time,
        // during which nothing listens on PB2.
        double atMs;
        std::string bytes;
        static constexpr double AtStart = -1;
    };
    std::vector<Send> sends;
    std::optional<double> potVolts; // held still; otherwise it turns as in the window
    std::vector<std::string> expects; // in order
    std::vector<std::string> fails;
    Scenario scenario;
    bool record = false; // keep the wires' recording for the end (a VCD file)
    bool report = false;
    // The chip's time between two looks at what arrived: the granularity of stopping early.
    double stepMs = 1;

    bool hasExpectations() const;
};

struct RunResult {
    enum class Outcome { Passed, Failed, Refused };
    Outcome outcome = Outcome::Passed;
    std::vector<std::string> failures; // German, one per failed expectation
    std::string refusal; // Refused: why nothing ran
    double reachedMs = 0; // the chip time the run ended at
    std::string received; // every byte the PC's receiver took
    std::string report; // --report: the chip at the end, several lines
    double wallMs = 0;
    int exitCode() const { return outcome == Outcome::Passed ? 0 : outcome == Outcome::Failed ? 1 : 2; }
    // The first failure or the refusal; empty when passed.
    std::string reason() const;
};

struct RunHooks {
    // Bytes as they arrive, in chip-time order.
    std::function<void(std::string_view)> received;
    // The wires' recording at the end, while it still exists (with RunSetup::record).
    std::function<void(const logic::Capture&)> recorded;
};

// One program on a new chip on a new board, without a window: the kit's own objects on a
// test clock that the run moves on as fast as the engine goes.
RunResult RunProgram(const RunSetup& setup, const FlashImage& program, const RunHooks& hooks = {});
// The file read first; a file that is refused gives a Refused result and runs nothing.
RunResult RunFile(const RunSetup& setup, const std::string& path, const RunHooks& hooks = {});

} // namespace runner
} // namespace korvalin
