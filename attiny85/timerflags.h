#pragma once

#include "attiny85/core.h"

#include <cstdint>
#include <functional>

namespace korvalin::avr {

// TIFR and TIMSK, which Timer/Counter0 and Timer/Counter1 share: the flags, their write-one-to-
// clear, the five interrupt vectors and the flag cleared when its vector runs.
class TimerFlags : public Peripheral {
public:
    // TIFR/TIMSK bits.
    static constexpr std::uint8_t Ocf1a = reg::bit(reg::OCF1A), Ocf1b = reg::bit(reg::OCF1B),
                                  Ocf0a = reg::bit(reg::OCF0A), Ocf0b = reg::bit(reg::OCF0B),
                                  Tov1 = reg::bit(reg::TOV1), Tov0 = reg::bit(reg::TOV0);

    explicit TimerFlags(Core& core);
    void set(std::uint8_t flags);
    bool isSet(std::uint8_t flag) const;
    // Flags were cleared (written with 1, or by their vector): a timer that skips the compare
    // matches that would only set a flag already set must schedule them again.
    std::function<void()> onCleared;

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    void interruptServiced(Core& core, int vector) override;

private:
    void update();
    void cleared(std::uint8_t before);
    Core& core_;
};

} // namespace korvalin::avr
