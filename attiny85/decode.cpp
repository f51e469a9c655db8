// The decoder: a flash word to the operation the interpreter runs, with its operands taken
// apart once.
#include "attiny85/instructions.h"

namespace korvalin::avr {

using namespace isa;

// Turns the flash word at pc into a Decoded: an operation plus operands a, b and k. Every operand
// field is cut out of the word once up front, then a switch on the top nibble, and on finer bit
// groups inside it, picks the operation. Relative jumps and branches get their absolute word
// target here, wrapped modulo FlashWords. LDS and STS take their address from the following word,
// read in advance. Encodings with no case on this core become OpIllegal.
Core::Decoded Core::decode(std::uint16_t pc) const
{
    const std::uint16_t w = flashWord(pc);
    // Wraps past the last word, so pc = FlashWords - 1 reads word 0. Only LDS and STS use it, as
    // their address.
    const std::uint16_t next = flashWord((pc + 1) % FlashWords);
    Decoded d;
    const auto d5 = static_cast<std::uint8_t>((w >> 4) & 0x1F);
    // Rr's fifth bit sits at bit 9. For example, w = 0x0E12 gives r5 = 2 | 0x10 = 18 and d5 = 1.
    const auto r5 = static_cast<std::uint8_t>((w & 0x0F) | ((w >> 5) & 0x10));
    // Immediate forms reach only r16..r31, so the 4-bit field is offset by 16.
    const auto d4 = static_cast<std::uint8_t>(16 + ((w >> 4) & 0x0F));
    const auto k8 = static_cast<std::uint8_t>((w & 0x0F) | ((w >> 4) & 0xF0));
    // The displacement's bits are scattered: bits 2..0 stay, bits 11..10 go to bits 4..3, and bit
    // 13 goes to bit 5. That gives 0..63.
    const auto q = static_cast<std::uint8_t>((w & 0x07) | ((w >> 7) & 0x18) | ((w >> 8) & 0x20));
    // Each call rewrites all four fields, so operands an operation does not use stay 0.
    auto set = [&](Op op, std::uint8_t a = 0, std::uint8_t b = 0, std::uint16_t k = 0) {
        d.op = op;
        d.a = a;
        d.b = b;
        d.k = k;
    };
    auto illegal = [&] { set(OpIllegal); };

    switch (w >> 12) {
    case 0x0:
        // MOVW names register pairs by nibble, doubled: 0x0123 gives a = 4 and b = 6.
        if (w == 0)
            set(OpNop);
        else if ((w & 0xFF00) == 0x0100)
            set(OpMovw, static_cast<std::uint8_t>(((w >> 4) & 0x0F) * 2), static_cast<std::uint8_t>((w & 0x0F) * 2));
        else if ((w & 0xFC00) == 0x0400)
            set(OpCpc, d5, r5);
        else if ((w & 0xFC00) == 0x0800)
            set(OpSbc, d5, r5);
        else if ((w & 0xFC00) == 0x0C00)
            set(OpAdd, d5, r5);
        else
            illegal(); // MULS, MULSU, FMUL*: no multiplier on this core
        break;
    case 0x1:
        switch (w & 0x0C00) {
        case 0x0000: set(OpCpse, d5, r5); break;
        case 0x0400: set(OpCp, d5, r5); break;
        case 0x0800: set(OpSub, d5, r5); break;
        default: set(OpAdc, d5, r5); break;
        }
        break;
    case 0x2:
        switch (w & 0x0C00) {
        case 0x0000: set(OpAnd, d5, r5); break;
        case 0x0400: set(OpEor, d5, r5); break;
        case 0x0800: set(OpOr, d5, r5); break;
        default: set(OpMov, d5, r5); break;
        }
        break;
    case 0x3: set(OpCpi, d4, k8); break;
    case 0x4: set(OpSbci, d4, k8); break;
    case 0x5: set(OpSubi, d4, k8); break;
    case 0x6: set(OpOri, d4, k8); break;
    case 0x7: set(OpAndi, d4, k8); break;
    // Bit 13, the top bit of q, is the only difference between 0x8 and 0xA. With q = 0 this path
    // also covers plain LD and ST through Y or Z.
    case 0x8:
    case 0xA:
        // Bit 9 picks store over load, and bit 3 picks Y over Z.
        if (w & 0x0200)
            set((w & 0x08) ? OpStdY : OpStdZ, d5, q);
        else
            set((w & 0x08) ? OpLddY : OpLddZ, d5, q);
        break;
    case 0x9:
        switch ((w >> 8) & 0x0F) {
        case 0x0:
        case 0x1:
            switch (w & 0x0F) {
            // k holds the second word. The interpreter moves past it when it runs the instruction.
            case 0x0: set(OpLds, d5, 0, next); break;
            case 0x1: set(OpLdZInc, d5); break;
            case 0x2: set(OpLdZDec, d5); break;
            case 0x4: set(OpLpm, d5); break;
            case 0x5: set(OpLpmInc, d5); break;
            case 0x9: set(OpLdYInc, d5); break;
            case 0xA: set(OpLdYDec, d5); break;
            case 0xC: set(OpLdX, d5); break;
            case 0xD: set(OpLdXInc, d5); break;
            case 0xE: set(OpLdXDec, d5); break;
            case 0xF: set(OpPop, d5); break;
            default: illegal(); break; // ELPM (no RAMPZ), 0x3, 0x8, 0xB
            }
            break;
        case 0x2:
        case 0x3:
            switch (w & 0x0F) {
            case 0x0: set(OpSts, d5, 0, next); break;
            case 0x1: set(OpStZInc, d5); break;
            case 0x2: set(OpStZDec, d5); break;
            case 0x9: set(OpStYInc, d5); break;
            case 0xA: set(OpStYDec, d5); break;
            case 0xC: set(OpStX, d5); break;
            case 0xD: set(OpStXInc, d5); break;
            case 0xE: set(OpStXDec, d5); break;
            case 0xF: set(OpPush, d5); break;
            default: illegal(); break; // XCH, LAS, LAC, LAT (XMEGA only)
            }
            break;
        case 0x4:
        case 0x5:
            switch (w & 0x0F) {
            case 0x0: set(OpCom, d5); break;
            case 0x1: set(OpNeg, d5); break;
            case 0x2: set(OpSwap, d5); break;
            case 0x3: set(OpInc, d5); break;
            case 0x5: set(OpAsr, d5); break;
            case 0x6: set(OpLsr, d5); break;
            case 0x7: set(OpRor, d5); break;
            case 0xA: set(OpDec, d5); break;
            case 0x8:
                if (w & 0x0100) {
                    switch ((w >> 4) & 0x0F) {
                    case 0x0: set(OpRet); break;
                    case 0x1: set(OpReti); break;
                    case 0x8: set(OpSleep); break;
                    case 0x9: set(OpNop); break; // BREAK: a NOP without the on-chip debugger
                    case 0xA: set(OpWdr); break;
                    case 0xC: set(OpLpm0); break;
                    case 0xE: set(OpSpm); break;
                    default: illegal(); break; // ELPM, SPM Z+
                    }
                } else {
                    // The SREG bit is kept as a mask in a. For w = 0x9478, bits 6..4 are 7, so a =
                    // 0x80; bit 7 is clear, so the operation is BSET.
                    const auto bit = static_cast<std::uint8_t>(1u << ((w >> 4) & 7));
                    set((w & 0x80) ? OpBclr : OpBset, bit);
                }
                break;
            case 0x9:
                if (w == 0x9409)
                    set(OpIjmp);
                else if (w == 0x9509)
                    set(OpIcall);
                else
                    illegal(); // EIJMP, EICALL
                break;
            default: illegal(); break; // DES, JMP, CALL
            }
            break;
        case 0x6:
        case 0x7:
            set((w & 0x0100) ? OpSbiw : OpAdiw, static_cast<std::uint8_t>(24 + ((w >> 3) & 0x06)),
                static_cast<std::uint8_t>((w & 0x0F) | ((w >> 2) & 0x30)));
            break;
        case 0x8:
        case 0x9:
        case 0xA:
        case 0xB: {
            // Bits 9..8 index this table. k is the data-space address, IoBase plus the 5-bit I/O
            // number, and b is the bit mask.
            static constexpr Op ops[4] = {OpCbi, OpSbic, OpSbi, OpSbis};
            set(ops[(w >> 8) & 3], 0, static_cast<std::uint8_t>(1u << (w & 7)),
                static_cast<std::uint16_t>(IoBase + ((w >> 3) & 0x1F)));
            break;
        }
        default: illegal(); break; // MUL
        }
        break;
    case 0xB:
        set((w & 0x0800) ? OpOut : OpIn, d5, 0, static_cast<std::uint16_t>(IoBase + ((w & 0x0F) | ((w >> 5) & 0x30))));
        break;
    case 0xC:
    case 0xD: {
        // A 12-bit two's-complement offset. For pc = 0 and w = 0xCFFF, k = -1, so the target is (0
        // + 1 - 1 + FlashWords) % FlashWords = 0.
        int k = w & 0x0FFF;
        if (k & 0x0800)
            k -= 0x1000;
        set((w & 0x1000) ? OpRcall : OpRjmp, 0, 0, static_cast<std::uint16_t>((pc + 1 + k + FlashWords) % FlashWords));
        break;
    }
    case 0xE: set(OpLdi, d4, k8); break;
    default: // 0xF
        if ((w & 0x0800) == 0) {
            // A 7-bit signed offset from bits 9..3. Bit 10 picks branch-if-clear, and the tested
            // SREG bit goes into a as a mask.
            int k = (w >> 3) & 0x7F;
            if (k & 0x40)
                k -= 0x80;
            set((w & 0x0400) ? OpBrbc : OpBrbs, static_cast<std::uint8_t>(1u << (w & 7)), 0,
                static_cast<std::uint16_t>((pc + 1 + k + FlashWords) % FlashWords));
        } else if (w & 0x0008) {
            // Within 0xF with bit 11 set, any word with bit 3 set has no operation.
            illegal();
        } else {
            const auto bit = static_cast<std::uint8_t>(1u << (w & 7));
            // Bits 10..9 choose among BLD, BST, SBRC and SBRS, with the register bit as a mask in
            // b.
            switch (w & 0x0600) {
            case 0x0000: set(OpBld, d5, bit); break;
            case 0x0200: set(OpBst, d5, bit); break;
            case 0x0400: set(OpSbrc, d5, bit); break;
            default: set(OpSbrs, d5, bit); break;
            }
        }
        break;
    }
    return d;
}

} // namespace korvalin::avr
