#pragma once

#include "attiny85/core.h"
#include "attiny85/portb.h"

#include <functional>

namespace korvalin::avr {

// The clock output buffer: with the CKOUT fuse programmed the system clock drives PB4 (CLKO)
// whatever DDRB and PORTB say, from the end of the start-up delay until the next reset, and
// not in power-down, where the oscillator stands still. Costs an event per half period, and
// nothing while the fuse is unprogrammed.
class ClockOut : public Peripheral {
public:
    ClockOut(Core& core, PortB& port);

    // CKOUT programmed; asked when the chip starts.
    std::function<bool()> enabled;
    // The CPU starts after a reset.
    void started();

    void reset(Core& core) override;
    void clockChanged(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;

private:
    void edge(Picos t);
    void schedule(Picos from);

    Core& core_;
    PortB& port_;
    bool on_ = false;
    bool high_ = false;
    bool stopped_ = false; // power-down
    class Edge : public Event {
    public:
        explicit Edge(ClockOut& owner)
            : owner_(owner)
        {
        }
        void fire(Core&, Picos when) override { owner_.edge(when); }

    private:
        ClockOut& owner_;
    } edge_ {*this};
};

} // namespace korvalin::avr
