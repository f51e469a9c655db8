#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace korvalin::avr {

// The three signature bytes: Atmel, 8 KiB flash, the ATtiny85.
inline constexpr std::array<std::uint8_t, 3> Signature = {0x1E, 0x93, 0x0B};

// The serial programming instruction set: four bytes each, MSB first, on MOSI while RESET is
// low. Until Programming Enable is accepted the chip echoes only its second byte, 0x53,
// during the third; afterwards it echoes every byte during the next one, and a read answers
// during the fourth.
namespace prog {

enum class Op {
    Enable,
    chipErase,
    PollBusy,
    LoadFlashLow,
    LoadFlashHigh,
    WriteFlashPage,
    ReadFlashLow,
    ReadFlashHigh,
    ReadEeprom,
    WriteEeprom,
    LoadEepromPage,
    WriteEepromPage,
    ReadLock,
    WriteLock,
    ReadSignature,
    ReadCalibration,
    ReadFuseLow,
    ReadFuseHigh,
    ReadFuseExtended,
    WriteFuseLow,
    WriteFuseHigh,
    WriteFuseExtended,
};

struct Instruction {
    Op op;
    std::uint8_t first;
    // The second byte where it tells instructions apart; otherwise it carries an address.
    std::optional<std::uint8_t> second;
    bool answers; // a read: the answer comes during the fourth byte
    bool writesMemory; // refused while a lock bit is programmed
};

inline constexpr std::uint8_t EnableEcho = 0x53;

inline constexpr Instruction Instructions[] = {
    {Op::Enable, 0xAC, 0x53, false, false},
    {Op::chipErase, 0xAC, 0x80, false, false},
    {Op::PollBusy, 0xF0, std::nullopt, true, false},
    {Op::LoadFlashLow, 0x40, std::nullopt, false, false},
    {Op::LoadFlashHigh, 0x48, std::nullopt, false, false},
    {Op::WriteFlashPage, 0x4C, std::nullopt, false, true},
    {Op::ReadFlashLow, 0x20, std::nullopt, true, false},
    {Op::ReadFlashHigh, 0x28, std::nullopt, true, false},
    {Op::ReadEeprom, 0xA0, std::nullopt, true, false},
    {Op::WriteEeprom, 0xC0, std::nullopt, false, true},
    {Op::LoadEepromPage, 0xC1, std::nullopt, false, false},
    {Op::WriteEepromPage, 0xC2, std::nullopt, false, true},
    {Op::ReadLock, 0x58, 0x00, true, false},
    {Op::WriteLock, 0xAC, 0xE0, false, false},
    {Op::ReadSignature, 0x30, std::nullopt, true, false},
    {Op::ReadCalibration, 0x38, std::nullopt, true, false},
    {Op::ReadFuseLow, 0x50, 0x00, true, false},
    {Op::ReadFuseHigh, 0x58, 0x08, true, false},
    {Op::ReadFuseExtended, 0x50, 0x08, true, false},
    {Op::WriteFuseLow, 0xAC, 0xA0, false, true},
    {Op::WriteFuseHigh, 0xAC, 0xA8, false, true},
    {Op::WriteFuseExtended, 0xAC, 0xA4, false, true},
};

// The instruction that starts with these two bytes, if the chip knows one.
constexpr const Instruction* Decode(std::uint8_t first, std::uint8_t second)
{
    for (const auto& i : Instructions)
        if (i.first == first && (!i.second || *i.second == second))
            return &i;
    return nullptr;
}

constexpr const Instruction& Of(Op op)
{
    for (const auto& i : Instructions)
        if (i.op == op)
            return i;
    return Instructions[0];
}

// The four bytes of `op`: `address` in the second and third bytes where the instruction
// carries one (a flash word, an EEPROM byte, a signature index), `data` in the fourth.
constexpr std::array<std::uint8_t, 4> Encode(Op op, std::uint16_t address = 0, std::uint8_t data = 0)
{
    const Instruction& i = Of(op);
    const auto high = static_cast<std::uint8_t>(address >> 8);
    return {i.first, i.second.value_or(high), static_cast<std::uint8_t>(address & 0xFF), data};
}

} // namespace prog
} // namespace korvalin::avr
