#pragma once

#include "isp/fusedecode.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvalin {

class Isp;
class Rscom;

// What "Chip lesen" found.
struct ChipReading {
    bool answered = false; // the chip echoed Programming Enable
    std::array<std::uint8_t, 3> signature {};
    FuseBytes fuses {};
    std::uint8_t lock = 0;
    std::uint8_t calibration = 0;
};

// Reads the chip in one programming cycle: signature, fuses, lock bits, calibration byte.
// Ends like the fuse cycle (chip held in reset 500 ms, buffers purged, lines released), so
// the program starts again afterwards. The signature is read even without the enable echo:
// what comes back then tells "nothing there" from a chip out of step.
// Hold the CycleGate around it.
ChipReading ReadChip(Isp& isp, Rscom& com);

// Reads the fuse bytes inside a cycle that is already enabled.
FuseBytes ReadFuses(Isp& isp);

// The reading in German lines for the tab: signature, fuses and what they mean, lock bits,
// calibration, and what each of the tab's two presets would change; only the signature's
// verdict when the chip is not the kit's ATtiny85.
std::vector<std::string> DescribeReading(const ChipReading& reading);

} // namespace korvalin
