#include "virtualkit/programmingslave.h"

#include <cstdio>
#include <utility>

namespace korvalin {

namespace {

using avr::prog::Op;

// High fuse bits, active when 0 (programmed).
constexpr std::uint8_t Rstdisbl = 0x80;
constexpr std::uint8_t Spien = 0x20;
constexpr std::uint8_t Eesave = 0x08;
// Lock bits, active when 0; the unused upper bits read as 1.
constexpr std::uint8_t Lb1 = 0x01;
constexpr std::uint8_t Lb2 = 0x02;
constexpr std::uint8_t LockUnused = 0xFC;

std::string hex(std::uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string millis(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f ms", ms);
    return text;
}

} // namespace

ProgrammingSlave::ProgrammingSlave(avr::Attiny85& mcu, ChipMemoryFiles& files)
    : mcu_(mcu)
    , files_(files)
{
    pageBuffer_.fill(0xFF);
}

void ProgrammingSlave::sckChanged(double t, bool sck, bool mosi)
{
    if (!listening_)
        return;
    if (sck)
        sckRose(t, mosi);
    else
        sckFell(t);
}

void ProgrammingSlave::flashWritten()
{
    mcu_.core().flashChanged(0, avr::FlashBytes); // the engine decodes each word once
    if (onFlashWritten)
        onFlashWritten();
}

bool ProgrammingSlave::possible() const
{
    // With RSTDISBL programmed the RESET pin is an I/O pin and cannot hold the chip in
    // reset; with SPIEN unprogrammed the interface is switched off.
    return (fuses_.high & Rstdisbl) && !(fuses_.high & Spien);
}

double ProgrammingSlave::minSckPhaseMs() const
{
    // Both SCK phases must last longer than two CPU clock cycles.
    return 2.0 * 1000.0 / cpuHz_;
}

void ProgrammingSlave::resetFell(double t, bool clocked)
{
    // The chip in reset runs on the clock its fuses select, as latched when it last left
    // reset: fuse changes take effect only at the next entry into programming mode. Fuses that
    // select an external clock, which the kit does not have, leave nothing to shift with.
    cpuHz_ = clocked ? mcu_.clockHz() : 1e6;
    listening_ = possible() && cpuHz_ > 0;
    enabled_ = false;
    lastPageWritten_ = -1;
    programmedInReset_ = false;
    resetLowAt_ = t;
    bits_ = 0;
    shiftIn_ = 0;
    bitTaken_ = false;
    broken_ = startedBusy_ = false;
    shiftOut_ = 0;
    outBit_ = 7;
    pageBuffer_.fill(0xFF);
    eepromPageLoaded_ = 0;
}

void ProgrammingSlave::violate(const std::string& why)
{
    // One count per instruction, however many rules it broke.
    if (!broken_)
        ++violations_;
    broken_ = true;
    lastViolation_ = why;
}

void ProgrammingSlave::sckRose(double t, bool mosi)
{
    if (bits_ == 0) {
        broken_ = false;
        startedBusy_ = t < busyUntil_;
        if (t - resetLowAt_ < ResetToEnableMs)
            violate("instruction " + millis(t - resetLowAt_) + " after RESET went low");
    }
    const double low = t - lastFall_;
    if (low <= minSckPhaseMs())
        violate("SCK low for " + millis(low) + ", bit " + std::to_string(bits_));
    lastRise_ = t;
    bitTaken_ = true;

    shiftIn_ = static_cast<std::uint8_t>((shiftIn_ << 1) | (mosi ? 1 : 0));
    ++bits_;
    if (bits_ % 8 != 0)
        return;
    instruction_[static_cast<std::size_t>(bits_ / 8 - 1)] = shiftIn_;
    // Polling the busy flag is the one instruction allowed while a write is under way.
    if (bits_ == 8 && startedBusy_ && instruction_[0] != avr::prog::Of(Op::PollBusy).first)
        violate("instruction " + hex(instruction_[0]) + " while a write was busy");
}

void ProgrammingSlave::sckFell(double t)
{
    lastFall_ = t;
    if (!std::exchange(bitTaken_, false))
        return;
    const double high = t - lastRise_;
    if (high <= minSckPhaseMs())
        violate("SCK high for " + millis(high) + ", bit " + std::to_string(bits_ - 1));

    // The output bit changes on the falling edge, ready for the next rising one. After a
    // whole byte the register takes the next byte to shift out: the byte just received, or
    // the answer of a read instruction during its fourth byte.
    if (bits_ % 8 != 0) {
        --outBit_;
        return;
    }
    const int byte = bits_ / 8;
    if (!enabled_) {
        // Before programming is enabled the only answer is the 0x53 of Programming Enable,
        // and only when the chip saw the instruction in step with the programmer: that
        // echo is how the programmer learns that the chip counts bits from the same edge.
        shiftOut_ = byte == 2 && enableShifted() ? avr::prog::EnableEcho : std::uint8_t {0x00};
    } else {
        shiftOut_ = instruction_[static_cast<std::size_t>(byte - 1)];
    }
    if (byte == 3) {
        if (const auto answer = readAnswer(t))
            shiftOut_ = *answer;
    } else if (byte == 4) {
        // Carried out on the falling edge that ends the last bit, once its SCK high time
        // is known to be long enough.
        execute(t);
        bits_ = 0;
    }
    outBit_ = 7;
}

bool ProgrammingSlave::writesLocked() const
{
    // Any programmed lock bit ends further programming; LB2 alone is a reserved mode that the
    // chip treats no more leniently than mode 3.
    return (lock_ & (Lb1 | Lb2)) != (Lb1 | Lb2);
}

bool ProgrammingSlave::readsLocked() const
{
    return !(lock_ & Lb2);
}

std::optional<std::uint8_t> ProgrammingSlave::readAnswer(double t) const
{
    if (!enabled_ || broken_)
        return std::nullopt;
    const auto& in = instruction_;
    const auto* instruction = avr::prog::Decode(in[0], in[1]);
    if (!instruction || !instruction->answers)
        return std::nullopt;
    const int word = ((in[1] & 0x0F) << 8) | in[2];
    const int eepromAddress = ((in[1] & 0x01) << 8) | in[2];
    // A locked memory reads as erased, so its content cannot be told from a blank chip's.
    switch (instruction->op) {
    case Op::ReadFlashLow: return readsLocked() ? 0xFF : flash_[static_cast<std::size_t>(2 * word)];
    case Op::ReadFlashHigh: return readsLocked() ? 0xFF : flash_[static_cast<std::size_t>(2 * word + 1)];
    case Op::ReadEeprom: return readsLocked() ? 0xFF : eeprom_[static_cast<std::size_t>(eepromAddress)];
    case Op::ReadSignature: return (in[2] & 0x03) < 3 ? avr::Signature[in[2] & 0x03] : std::uint8_t {0xFF};
    case Op::ReadCalibration:
        return in[2] == 0x00 ? avr::Attiny85::CalibrationByte : std::uint8_t {0xFF}; // one byte: 8 MHz
    case Op::ReadFuseLow: return fuses_.low;
    case Op::ReadFuseExtended: return fuses_.extended;
    case Op::ReadLock: return lock_;
    case Op::ReadFuseHigh: return fuses_.high;
    case Op::PollBusy: return static_cast<std::uint8_t>(t < busyUntil_ ? 1 : 0);
    default: break;
    }
    return std::nullopt;
}

void ProgrammingSlave::execute(double t)
{
    if (broken_)
        return;
    const auto& in = instruction_;
    if (!enabled_) {
        // Until Programming Enable is accepted the chip carries out nothing else.
        enabled_ = enableShifted();
        return;
    }
    const auto* instruction = avr::prog::Decode(in[0], in[1]);
    if (!instruction || instruction->answers)
        return; // reads and unknown instructions change nothing
    const auto inPage = static_cast<std::size_t>(in[2] & (PageWords - 1));
    switch (instruction->op) {
    // Loading a page buffer writes no memory, so the lock bits do not refuse it.
    case Op::LoadFlashLow: pageBuffer_[2 * inPage] = in[3]; return;
    case Op::LoadFlashHigh: pageBuffer_[2 * inPage + 1] = in[3]; return;
    case Op::LoadEepromPage: {
        const auto i = static_cast<std::size_t>(in[2] & (EepromPageBytes - 1));
        eepromPage_[i] = in[3];
        eepromPageLoaded_ = static_cast<std::uint8_t>(eepromPageLoaded_ | (1u << i));
        return;
    }
    default: executeWrite(t, *instruction); return;
    }
}

void ProgrammingSlave::executeWrite(double t, const avr::prog::Instruction& instruction)
{
    const auto& in = instruction_;
    const auto word = static_cast<std::size_t>(((in[1] & 0x0F) << 8) | in[2]);
    const auto eepromAddress = static_cast<std::size_t>(((in[1] & 0x01) << 8) | in[2]);
    if (instruction.op == Op::chipErase) {
        // Chip erase is the one way back from programmed lock bits.
        programmedInReset_ = true;
        flash_.fill(0xFF);
        if (fuses_.high & Eesave)
            eeprom_.fill(0xFF);
        lock_ = 0xFF;
        busyUntil_ = t + ChipEraseMs;
        // Every file is tried; the first failure is the one reported.
        std::string error;
        flashWritten();
        for (const auto save :
            {&ChipMemoryFiles::saveFlash, &ChipMemoryFiles::saveEeprom, &ChipMemoryFiles::saveLock}) {
            (files_.*save)();
            if (error.empty())
                error = files_.error();
        }
        files_.setError(error);
        return;
    }
    if (instruction.writesMemory && writesLocked()) {
        // Refused without a word, as the chip does; the buffers are spent all the same.
        pageBuffer_.fill(0xFF);
        eepromPageLoaded_ = 0;
        return;
    }
    programmedInReset_ = true;
    switch (instruction.op) {
    case Op::WriteFlashPage: {
        // Programming only clears bits: a page written over unerased data keeps the AND.
        const std::size_t first = (word & ~std::size_t {PageWords - 1}) * 2;
        for (std::size_t i = 0; i < pageBuffer_.size(); ++i) {
            flash_[first + i] &= pageBuffer_[i];
        }
        pageBuffer_.fill(0xFF);
        busyUntil_ = t + PageWriteMs;
        lastPageWritten_ = static_cast<int>(first / pageBuffer_.size());
        flashWritten();
        files_.saveFlash();
        return;
    }
    case Op::WriteEeprom:
        // Each EEPROM byte is erased before it is written, so it takes the value whole.
        eeprom_[eepromAddress] = in[3];
        busyUntil_ = t + EepromWriteMs;
        files_.saveEeprom();
        return;
    case Op::WriteEepromPage: {
        // Only the bytes loaded since the last page write change.
        const std::size_t first = eepromAddress & ~std::size_t {EepromPageBytes - 1};
        for (std::size_t i = 0; i < EepromPageBytes; ++i) {
            if (eepromPageLoaded_ & (1u << i))
                eeprom_[first + i] = eepromPage_[i];
        }
        eepromPageLoaded_ = 0;
        busyUntil_ = t + EepromWriteMs;
        files_.saveEeprom();
        return;
    }
    case Op::WriteFuseLow: fuses_.low = in[3]; break;
    case Op::WriteFuseHigh:
        // SPIEN cannot be changed over the interface that it switches.
        fuses_.high = static_cast<std::uint8_t>((in[3] & ~Spien) | (fuses_.high & Spien));
        break;
    case Op::WriteFuseExtended: fuses_.extended = in[3] | 0xFE; break;
    case Op::WriteLock:
        // Lock bits can only be programmed further; only a chip erase clears them.
        lock_ &= static_cast<std::uint8_t>(in[3] | LockUnused);
        busyUntil_ = t + FuseWriteMs;
        files_.saveLock();
        return;
    default: return;
    }
    busyUntil_ = t + FuseWriteMs;
    files_.saveFuses();
}

} // namespace korvalin
