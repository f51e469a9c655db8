#pragma once

#include "attiny85/core.h"
#include "attiny85/portb.h"

#include <cstdint>

namespace korvalin::avr {

// The Universal Serial Interface: USIDR with its output latch, USIBR, the 4-bit counter and
// USISR's flags, clocked by USICLK strobes, Timer/Counter0 compare match or the USCK/SCL pin
// (USITC toggles it); three-wire mode (DI PB0, DO PB1, USCK PB2) and two-wire mode (SDA PB0,
// SCL PB2, open drain) with the start condition detector, the stop flag and the SCL holds.
class Usi : public Peripheral {
public:
    Usi(Core& core, PortB& port);

    // Timer/Counter0 compare match A: a clock when USICS = 01.
    void timer0Compare(Picos t);

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;

    // PRUSI: the USI's clock stops; neither edges on USCK nor Timer0 shift or count.
    void setShutDown(bool off) { shutDown_ = off; }

private:
    int wireMode() const;
    int clockSource() const;
    bool latchOpen() const;
    void shift(bool in);
    void count();
    void clockExternalEdge(bool rising, bool in);
    void inputsChanged(std::uint8_t changed, std::uint8_t inputs, Picos t);
    void updateInterrupts();
    OutputOverride outputs() const;

    Core& core_;
    PortB& port_;
    bool shutDown_ = false;
    bool latch_ = false; // the output latch between USIDR's MSB and DO/SDA
    bool usitcCounts_ = false; // external clock, the counter counting USITC strobes
    bool startSeen_ = false; // start condition detected, SCL not low yet
    bool startHold_ = false; // start detector holds SCL low until USISIF is cleared
};

} // namespace korvalin::avr
