#pragma once

#include "attiny85/core.h"
#include "attiny85/memberevent.h"

#include <cstdint>
#include <functional>

namespace korvalin::avr {

class PortB;

// The external interrupt INT0 on PB2 (low level, any change, falling or rising edge by MCUCR's
// ISC01:0) and the pin change interrupt PCINT0 over the pins PCMSK selects; GIMSK and GIFR.
class ExtInt : public Peripheral {
public:
    ExtInt(Core& core, PortB& port);

    // Fire when INTF0 or PCIF rises from 0 to 1 (auto-trigger sources of the ADC).
    std::function<void(Picos)> onInt0Flag;
    std::function<void(Picos)> onPinChangeFlag;

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    void interruptServiced(Core& core, int vector) override;

private:
    void inputsChanged(std::uint8_t changed, std::uint8_t inputs, Picos t);
    void setFlag(Core& core, std::uint8_t flag, Picos t);
    void flagAt(Event& e, std::uint8_t flag, Picos t);
    void setIntf0(Picos t);
    void setPcif(Picos t);
    void updateInterrupts();
    bool levelMode() const;
    bool clockRunning() const;

    Core& core_;
    PortB& port_;
    MemberEvent<ExtInt, &ExtInt::setIntf0> intf0_ {*this};
    MemberEvent<ExtInt, &ExtInt::setPcif> pcif_ {*this};
};

} // namespace korvalin::avr
