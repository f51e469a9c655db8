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

} // namespace korvalin::avr
