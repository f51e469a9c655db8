#pragma once

#include "virtualkit/avr/core.h"

namespace korvalin::avr {

// An event that calls a member function of its owner: one per moment a peripheral waits for,
// with no allocation and no std::function in the scheduler's path.
template<class Owner, void (Owner::*Handler)(Core&, Picos)> class MemberEvent final : public Event {
public:
    explicit MemberEvent(Owner& owner)
        : owner_(owner)
    {
    }
    void fire(Core& core, Picos when) override { (owner_.*Handler)(core, when); }

private:
    Owner& owner_;
};

// Holds the CPU for a few cycles while the rest of the chip runs on, as an EEPROM access does.
class CpuStall final : public Event {
public:
    void start(Core& core, int cycles)
    {
        core.setHalted(true);
        core.schedule(*this, core.timeOfCycle(core.cycles() + cycles));
    }
    // A reset takes the hold over; the core decides when the CPU runs again.
    void cancel(Core& core) { core.cancel(*this); }
    void fire(Core& core, Picos /*when*/) override { core.setHalted(false); }
};

} // namespace korvalin::avr
