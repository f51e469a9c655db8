#pragma once

#include "attiny85/core.h"
#include "attiny85/memberevent.h"

#include <array>
#include <cstdint>
#include <functional>

namespace korvalin::avr {

// The EEPROM as the program reaches it: EEAR, EEDR and EECR with the EEMPE/EEPE sequence, the
// three programming modes and their self-timed durations, and the EE_RDY interrupt.
class Eeprom final : public Peripheral {
public:
    static constexpr int Vector = reg::EE_RDY_vect;
    // Programming times of the datasheet, on the chip's own oscillator whatever the clock.
    static constexpr Picos EraseWritePs = 3'400'000'000; // 3.4 ms
    static constexpr Picos EraseOnlyPs = 1'800'000'000; // 1.8 ms
    static constexpr Picos WriteOnlyPs = 1'800'000'000; // 1.8 ms

    Eeprom(Core& core, std::array<std::uint8_t, EepromBytes>& memory);

    // A byte of the memory changed at the end of its programming.
    std::function<void(int address)> onWrite;

    bool busy() const { return programming_; }
    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode /*mode*/) override { updateInterrupt(core); }

private:
    std::uint8_t writeEecr(Core& core, std::uint8_t value, std::uint8_t old);
    std::uint8_t writeAddress(const IoWrite& w, std::uint8_t store) const;
    void masterWindowClosed(Picos when);
    void programmed(Picos when);
    void updateInterrupt(Core& core);

    Core& core_;
    std::array<std::uint8_t, EepromBytes>& memory_;
    bool programming_ = false;
    int address_ = 0; // latched when programming starts
    std::uint8_t data_ = 0;
    int mode_ = 0;
    MemberEvent<Eeprom, &Eeprom::masterWindowClosed> masterWindow_ {*this};
    MemberEvent<Eeprom, &Eeprom::programmed> done_ {*this};
};

} // namespace korvalin::avr
