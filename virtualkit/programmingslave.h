#pragma once

#include "attiny85/attiny85.h"
#include "attiny85/serialprogramming.h"
#include "virtualkit/chipmemoryfiles.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvalin {

// The chip's serial programming interface while RESET is low. It learns of the programmer
// only through edges on RESET, SCK (PB2) and MOSI (PB0), and answers on MISO (PB1).
//
// It takes a bit from MOSI on every rising SCK edge, MSB first, 32 bits to an instruction
// counted from the RESET edge, and changes MISO on the falling edge. Until Programming Enable
// is accepted its only answer is the 0x53 echo; after that it echoes each byte during the next
// one, and answers reads during their fourth byte. An instruction that comes too soon after
// RESET, while a write is busy, or with an SCK phase of two CPU clocks or less is not carried
// out and is counted in violations(). The CPU clock is the engine's in reset: fuses that
// select an external clock, which the kit lacks, leave the slave deaf.
//
// It writes the engine's memories and has the chip's files save them. Programmed lock bits
// block writes of flash, EEPROM and fuses (LB1) and also reads of flash and EEPROM (LB2) until
// a chip erase, which clears the EEPROM too unless the EESAVE fuse keeps it.
class ProgrammingSlave {
public:
    static constexpr int PageWords = 32;
    static constexpr int EepromPageBytes = 4;
    // Busy times of the self-timed writes, from the datasheet.
    static constexpr double PageWriteMs = 4.5;
    static constexpr double ChipEraseMs = 9.0;
    static constexpr double FuseWriteMs = 4.5;
    static constexpr double EepromWriteMs = 4.0;
    // Time from RESET low to the first instruction.
    static constexpr double ResetToEnableMs = 20.0;

    ProgrammingSlave(avr::Attiny85& mcu, ChipMemoryFiles& files);

    // RESET fell at t. `clocked`: the engine is powered and its clock is the one to shift with;
    // without it the slave counts on the 1 MHz of factory fuses.
    void resetFell(double t, bool clocked);
    // RESET rose: the chip starts its program.
    void resetRose() { listening_ = enabled_ = false; }
    void sckChanged(double t, bool sck, bool mosi);
    // A new chip in the socket: no write of the old one is busy.
    void forgetBusy() { busyUntil_ = -1e300; }

    // RESET is low and the fuses let the interface work: MISO is the slave's.
    bool listening() const { return listening_; }
    bool miso() const { return ((shiftOut_ >> outBit_) & 1) != 0; }
    // Programming Enable was accepted since RESET last went low.
    bool enabled() const { return enabled_; }
    // Programming Enable is under way: the chip has echoed 0x53 and waits for its last byte.
    bool echoed() const { return listening_ && !enabled_ && !broken_ && bits_ >= 24 && enableShifted(); }
    // The flash page written last since RESET went low, 0 to 127; -1 before the first.
    int lastPageWritten() const { return lastPageWritten_; }
    // Memory or fuses were written since RESET last fell.
    bool programmedInReset() const { return programmedInReset_; }
    // Instructions refused because they broke a timing rule, since construction.
    int violations() const { return violations_; }
    const std::string& lastViolation() const { return lastViolation_; }

    // Told after the flash was written or erased.
    std::function<void()> onFlashWritten;

private:
    void sckRose(double t, bool mosi);
    void sckFell(double t);
    void execute(double t);
    std::optional<std::uint8_t> readAnswer(double t) const;
    void executeWrite(double t, const avr::prog::Instruction& instruction);
    // The first two bytes shifted in are those of Programming Enable.
    bool enableShifted() const
    {
        const auto& enable = avr::prog::Of(avr::prog::Op::Enable);
        return instruction_[0] == enable.first && instruction_[1] == enable.second;
    }
    bool writesLocked() const;
    bool readsLocked() const;
    bool possible() const;
    void violate(const std::string& why);
    double minSckPhaseMs() const;
    void flashWritten();

    avr::Attiny85& mcu_;
    ChipMemoryFiles& files_;
    std::array<std::uint8_t, avr::FlashBytes>& flash_ = mcu_.flash();
    std::array<std::uint8_t, avr::EepromBytes>& eeprom_ = mcu_.eeprom();
    avr::Attiny85::Fuses& fuses_ = mcu_.fuses();
    std::uint8_t& lock_ = mcu_.lockBits(); // the engine reads them by RFLB
    std::array<std::uint8_t, 2 * PageWords> pageBuffer_ {};
    std::array<std::uint8_t, EepromPageBytes> eepromPage_ {};
    std::uint8_t eepromPageLoaded_ = 0; // bit i: byte i of the page buffer was loaded

    bool listening_ = false;
    bool enabled_ = false;
    int lastPageWritten_ = -1;
    bool programmedInReset_ = false;
    double cpuHz_ = 1e6; // latched when RESET goes low, like the fuses themselves
    double resetLowAt_ = 0;
    double lastRise_ = 0;
    double lastFall_ = -1e300;
    bool bitTaken_ = false; // a rising edge took a bit and its falling edge is still to come
    double busyUntil_ = -1e300;
    int bits_ = 0; // bits of the current instruction taken so far, 0 to 32
    std::uint8_t shiftIn_ = 0;
    std::array<std::uint8_t, 4> instruction_ {};
    bool startedBusy_ = false;
    bool broken_ = false; // the current instruction broke a rule and will not be carried out
    std::uint8_t shiftOut_ = 0;
    int outBit_ = 7;

    int violations_ = 0;
    std::string lastViolation_;
};

} // namespace korvalin
