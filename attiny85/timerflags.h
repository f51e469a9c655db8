#pragma once

#include "attiny85/core.h"

#include <cstdint>

namespace korvalin::avr {

// TIFR and TIMSK, which Timer/Counter0 and Timer/Counter1 share: the flags, their write-one-to-
// clear, the five interrupt vectors and the flag cleared when its vector runs.
class TimerFlags : public Peripheral {
public:
    // TIFR/TIMSK bits.
    static constexpr std::uint8_t Ocf1a = 0x40, Ocf1b = 0x20, Ocf0a = 0x10, Ocf0b = 0x08, Tov1 = 0x04, Tov0 = 0x02;

    explicit TimerFlags(Core& core);
    void set(std::uint8_t flags);

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    void interruptServiced(Core& core, int vector) override;

private:
    void update();
    Core& core_;
};

} // namespace korvalin::avr
