#pragma once

#include "attiny85/attiny85.h"

#include <array>
#include <cstdint>
#include <functional>

namespace korvalin::avr {

// MCUSR flags: what caused the last reset.
constexpr std::uint8_t Porf = reg::bit(reg::PORF);
constexpr std::uint8_t Extrf = reg::bit(reg::EXTRF);
constexpr std::uint8_t Borf = reg::bit(reg::BORF);
constexpr std::uint8_t Wdrf = reg::bit(reg::WDRF);

// The RC oscillator's frequency for an OSCCAL value (see docs/attiny85.md).
double rcOscillatorHz(std::uint8_t osccal);

// The system part of the chip: the clock from the fuses, OSCCAL and CLKPR, reset sources with
// their start-up delays and MCUSR, the RESET pin, the fuses' latch, PRR, the wake-up from
// power-down and SPM.
class System : public Peripheral, public Event {
public:
    // `fuses` and `lockBits` are the non-volatile bytes; the chip works from a copy of the
    // fuses latched at each reset, so a programmer's new values act when RESET rises.
    System(Core& core, std::array<std::uint8_t, FlashBytes>& flash, const Attiny85::Fuses& fuses,
        const std::uint8_t& lockBits);

    void powerOn();
    void setResetPin(bool high);
    // A reset by an internal source (Wdrf from the watchdog): the chip restarts after the
    // start-up delay.
    void resetFrom(std::uint8_t mcusrFlag);
    // Without a clock (fuses select an external one) the chip never leaves reset.
    bool inReset() const { return resetPinLow_ || core_.scheduled(*this) || sourceHz_ <= 0; }
    double clockHz() const;
    // RSTDISBL programmed: PB5 is an I/O pin and the RESET pin has no effect.
    bool resetDisabled() const { return !(latched_.high & reg::bit(reg::RSTDISBL)); }
    // The fuses in effect.
    const Attiny85::Fuses& fuses() const { return latched_; }

    std::function<void(int address)> onFlashWrite;
    // PRR written (and cleared at reset): the modules whose bits are set are shut down.
    std::function<void(std::uint8_t prr)> onPowerReduction;
    // The start-up delay is over and the CPU runs.
    std::function<void()> onStarted;

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    void fire(Core& core, Picos when) override; // the start-up delay is over

private:
    Core& core_;
    std::array<std::uint8_t, FlashBytes>& flash_;
    const Attiny85::Fuses& stored_;
    const std::uint8_t& lockBits_;
    Attiny85::Fuses latched_;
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
    void applyClock(Cycle from = -1); // -1: now
    Picos resetDelay() const;
    Cycle powerDownStartup() const;
    int cksel() const { return latched_.low & 0x0F; }
    int sut() const { return (latched_.low >> 4) & 3; }
    std::uint8_t writeClkpr(std::uint8_t value);
    std::uint8_t writeSpmcsr(std::uint8_t value);
    void spm();
    int lpmOverride(std::uint16_t z) const;
};

} // namespace korvalin::avr
