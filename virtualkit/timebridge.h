#pragma once

#include "attiny85/picos.h"

namespace korvalin {

// Where the kit's time (double milliseconds since the kit began) meets the engine's
// (picoseconds since the chip's power-on). A halted chip lets kit time pass without its own:
// from then on the same engine time lies later on the kit's clock.
class TimeBridge {
public:
    // Engine time 0 is now at kit time `kitMs`.
    void powerOn(double kitMs) { origin_ = kitMs; }
    // Kit time went on for `ms` while the engine's stood still.
    void stood(double ms) { origin_ += ms; }
    avr::Picos toEngine(double kitMs) const { return avr::FromMillis(kitMs - origin_); }
    double toKit(avr::Picos t) const { return origin_ + avr::ToMillis(t); }
    double origin() const { return origin_; }

private:
    double origin_ = 0;
};

} // namespace korvalin
