#pragma once

// The instruction set as the engine's decoder and interpreter share it: the operations a flash
// word decodes to and the status flags' arithmetic. Internal to attiny85/.
#include "attiny85/core.h"

#include <array>
#include <cstdint>
#include <limits>

namespace korvalin::avr {

namespace isa {

constexpr std::uint8_t FlagC = reg::bit(reg::SREG_C);
constexpr std::uint8_t FlagZ = reg::bit(reg::SREG_Z);
constexpr std::uint8_t FlagN = reg::bit(reg::SREG_N);
constexpr std::uint8_t FlagV = reg::bit(reg::SREG_V);
constexpr std::uint8_t FlagS = reg::bit(reg::SREG_S);
constexpr std::uint8_t FlagH = reg::bit(reg::SREG_H);
constexpr std::uint8_t FlagT = reg::bit(reg::SREG_T);
constexpr std::uint8_t FlagI = reg::bit(reg::SREG_I);

constexpr std::uint16_t RamEnd = DataBytes - 1;
constexpr std::uint8_t McucrSe = reg::bit(reg::SE);
constexpr Cycle Never = std::numeric_limits<Cycle>::max();
constexpr std::uint16_t PcMask = FlashWords - 1;

// N, Z and S of each result byte with V clear, so that the flags take no branches.
constexpr std::array<std::uint8_t, 256> NzsTable = [] {
    std::array<std::uint8_t, 256> t {};
    for (unsigned r = 0; r < 256; ++r)
        t[r] = static_cast<std::uint8_t>(((r & 0x80) ? FlagN | FlagS : 0) | (r == 0 ? FlagZ : 0));
    return t;
}();

// N, Z and S for a result with V already decided (V set flips S = N xor V).
inline std::uint8_t nzs(unsigned r, bool v)
{
    return static_cast<std::uint8_t>(NzsTable[r & 0xFF] ^ (static_cast<unsigned>(v) * (FlagV | FlagS)));
}

// All six arithmetic flags of r = a + b + c or r = a - b - c, computed in unsigned int: bit 8
// of r is the carry (a borrow wraps r, setting it), and bit 4 of a ^ b ^ r the carry or borrow
// into bit 4, which is H. `overflow` holds V in bit 7.
inline std::uint8_t arithFlags(unsigned a, unsigned b, unsigned r, unsigned overflow)
{
    const unsigned v = overflow & 0x80;
    return static_cast<std::uint8_t>(
        (NzsTable[r & 0xFF] ^ (v >> 4) ^ (v >> 3)) | (((a ^ b ^ r) << 1) & FlagH) | ((r >> 8) & FlagC));
}

// Flags of an addition r = a + b + c: V when both operands' signs differ from the result's.
inline std::uint8_t addFlags(unsigned a, unsigned b, unsigned r)
{
    return arithFlags(a, b, r, (a ^ r) & (b ^ r));
}

// Flags of a subtraction r = a - b - c: V when the operands' signs differ and the result's
// differs from a's.
inline std::uint8_t subFlags(unsigned a, unsigned b, unsigned r)
{
    return arithFlags(a, b, r, (a ^ b) & (a ^ r));
}

// Operations after decoding. Every flash word decodes to one of these with its operands.
enum Op : std::uint8_t {
    // Not instructions: handled before the dispatch, so that one test of op <= OpTrap serves both.
    OpDecode, // not decoded yet (or flash changed)
    OpTrap, // a breakpoint's mark over the word's real decoding
    OpNop,
    OpIllegal,
    OpMovw,
    OpCpc,
    OpSbc,
    OpAdd,
    OpCpse,
    OpCp,
    OpSub,
    OpAdc,
    OpAnd,
    OpEor,
    OpOr,
    OpMov,
    OpCpi,
    OpSbci,
    OpSubi,
    OpOri,
    OpAndi,
    OpLddY,
    OpLddZ,
    OpStdY,
    OpStdZ,
    OpLds,
    OpSts,
    OpLdZInc,
    OpLdZDec,
    OpLpm0,
    OpLpm,
    OpLpmInc,
    OpLdYInc,
    OpLdYDec,
    OpLdX,
    OpLdXInc,
    OpLdXDec,
    OpPop,
    OpStZInc,
    OpStZDec,
    OpStYInc,
    OpStYDec,
    OpStX,
    OpStXInc,
    OpStXDec,
    OpPush,
    OpCom,
    OpNeg,
    OpSwap,
    OpInc,
    OpAsr,
    OpLsr,
    OpRor,
    OpDec,
    OpBset,
    OpBclr,
    OpIjmp,
    OpRet,
    OpReti,
    OpIcall,
    OpSleep,
    OpWdr,
    OpSpm,
    OpAdiw,
    OpSbiw,
    OpCbi,
    OpSbic,
    OpSbi,
    OpSbis,
    OpIn,
    OpOut,
    OpRjmp,
    OpRcall,
    OpLdi,
    OpBrbs,
    OpBrbc,
    OpBld,
    OpBst,
    OpSbrc,
    OpSbrs,
};

} // namespace isa

// One decoded flash word: operation, two small operands and a 16-bit one (an address, a
// branch target, a constant). Eight bytes, so that the table is indexed by a shift.
struct alignas(8) Core::Decoded {
    std::uint8_t op = isa::OpDecode;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint16_t k = 0;
};

namespace isa {

// LDS and STS take a second word; the skip instructions skip it too. JMP and CALL are not
// instructions of this chip (no 22-bit PC), so they count as one-word illegal opcodes.
inline bool isTwoWord(std::uint16_t w)
{
    return (w & 0xFC0F) == 0x9000;
}

} // namespace isa

} // namespace korvalin::avr
