#pragma once

#include "attiny85/attiny85.h"

#include <array>
#include <cstdint>
#include <functional>

namespace korvalin::avr {

// I/O data addresses of the system registers.
constexpr std::uint16_t ClkprAddr = 0x46;
constexpr std::uint16_t OsccalAddr = 0x51;
constexpr std::uint16_t McusrAddr = 0x54;
constexpr std::uint16_t SpmcsrAddr = 0x57;

// MCUSR flags: what caused the last reset.
constexpr std::uint8_t Porf = 0x01;
constexpr std::uint8_t Extrf = 0x02;
constexpr std::uint8_t Borf = 0x04;
constexpr std::uint8_t Wdrf = 0x08;

// The system part of the chip: the clock from the fuses and CLKPR, reset sources with their
// start-up delays and MCUSR, the RESET pin, OSCCAL, the wake-up from power-down and SPM.
class System : public Peripheral, public Event {
public:
    System(Core& core, std::array<std::uint8_t, FlashBytes>& flash, const Attiny85::Fuses& fuses);

    void powerOn();
    void setResetPin(bool high);
    // A reset by an internal source (Wdrf from the watchdog): the chip restarts after the
    // start-up delay.
    void resetFrom(std::uint8_t mcusrFlag);
    // Without a clock (fuses select an external one) the chip never leaves reset.
    bool inReset() const { return resetPinLow_ || core_.scheduled(*this) || sourceHz_ <= 0; }
    double clockHz() const;
    // RSTDISBL programmed: PB5 is an I/O pin and the RESET pin has no effect.
    bool resetDisabled() const { return !(fuses_.high & 0x80); }

    std::function<void(int address)> onFlashWrite;

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    void fire(Core& core, Picos when) override; // the start-up delay is over

private:
    Core& core_;
    std::array<std::uint8_t, FlashBytes>& flash_;
    const Attiny85::Fuses& fuses_;
    std::uint8_t mcusr_ = 0;
    double sourceHz_ = 8e6; // 0: an external clock or crystal, which the kit does not have
    int clkps_ = 0;
    Cycle clkpceUntil_ = -1; // CLKPCE's four-cycle window
    Cycle spmUntil_ = -1; // SPMEN's four-cycle window
    bool resetPinLow_ = false;
    SleepMode slept_ = SleepMode::Awake;
    std::array<std::uint8_t, 64> pageBuffer_ {};

    void restart(std::uint8_t mcusrFlags);
    void clockFromFuses();
    void applyClock();
    Picos resetDelay() const;
    Cycle powerDownStartup() const;
    int cksel() const { return fuses_.low & 0x0F; }
    int sut() const { return (fuses_.low >> 4) & 3; }
    void writeClkpr(std::uint8_t value);
    void writeSpmcsr(std::uint8_t value);
    void spm();
    int lpmOverride(std::uint16_t z) const;
};

} // namespace korvalin::avr
