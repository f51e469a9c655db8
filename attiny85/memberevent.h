#pragma once

#include "attiny85/core.h"

namespace korvalin::avr {

// An event that calls one member function of the peripheral that owns it.
template<class Owner, void (Owner::*Fire)(Picos)> class MemberEvent : public Event {
public:
    explicit MemberEvent(Owner& owner)
        : owner_(owner)
    {
    }
    void fire(Core&, Picos when) override { (owner_.*Fire)(when); }

private:
    Owner& owner_;
};

} // namespace korvalin::avr
