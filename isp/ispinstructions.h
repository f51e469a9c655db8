#pragma once

#include <cstdint>

namespace korvalin::ispcode {

// First bytes of the ATtiny85's serial programming instructions that the reading and
// checking side of the programmer sends; the address or selector follows in bytes 2 and 3,
// the answer comes during byte 4.
inline constexpr std::uint8_t ReadProgramLow = 0x20; // word address high, low
inline constexpr std::uint8_t ReadProgramHigh = 0x28;
inline constexpr std::uint8_t ReadSignature = 0x30; // 0x00, index 0..2
inline constexpr std::uint8_t ReadCalibration = 0x38; // 0x00, 0x00
inline constexpr std::uint8_t ReadFuseLowOrExtended = 0x50; // 0x00 low, 0x08 extended
inline constexpr std::uint8_t ReadLockOrFuseHigh = 0x58; // 0x00 lock, 0x08 high
inline constexpr std::uint8_t SelectFirst = 0x00;
inline constexpr std::uint8_t SelectSecond = 0x08;
inline constexpr std::uint8_t PollBusy = 0xF0; // 0x00, 0x00: bit 0 set while a write runs

} // namespace korvalin::ispcode
