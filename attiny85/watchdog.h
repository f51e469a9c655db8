#pragma once

#include "attiny85/core.h"
#include "attiny85/memberevent.h"

#include <cstdint>
#include <functional>

namespace korvalin::avr {

// The watchdog: a counter on the 128 kHz oscillator with time-outs of 2K to 1024K of its
// cycles, in interrupt mode, reset mode or interrupt-then-reset mode, guarded by the timed
// WDCE sequence and by the WDTON fuse.
class Watchdog final : public Peripheral {
public:
    static constexpr int Vector = reg::WDT_vect;
    static constexpr Picos OscillatorPs = 7'812'500; // one cycle of the 128 kHz oscillator

    explicit Watchdog(Core& core);

    // A time-out in reset mode: the chip resets with WDRF.
    std::function<void()> onReset;
    // WDTON programmed: the watchdog always runs, in reset mode.
    std::function<bool()> alwaysOn;

    // The WDR instruction.
    void restart(Core& core);
    bool running() const { return running_; }
    // The time-out of the current prescaler setting, in engine time.
    Picos period(Core& core) const;

    void reset(Core& core) override;
    void interruptServiced(Core& core, int vector) override;

private:
    std::uint8_t write(Core& core, std::uint8_t value, std::uint8_t old);
    void changeWindowClosed(Picos when);
    void timedOut(Picos when);
    void update(Core& core);
    bool fuseOn() const { return alwaysOn && alwaysOn(); }
    static bool resetFlag(Core& core);

    Core& core_;
    bool running_ = false;
    Picos start_ = 0; // when the counter was last zero
    bool heldInReset_ = false; // a time-out fell into the start-up delay
    MemberEvent<Watchdog, &Watchdog::changeWindowClosed> changeWindow_ {*this};
    MemberEvent<Watchdog, &Watchdog::timedOut> timeout_ {*this};
};

} // namespace korvalin::avr
