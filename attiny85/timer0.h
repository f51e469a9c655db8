#pragma once

#include "attiny85/core.h"
#include "attiny85/memberevent.h"
#include "attiny85/portb.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace korvalin::avr {

class TimerFlags;

// Timer/Counter0: normal, CTC, fast PWM and phase-correct PWM (TOP 0xFF or OCR0A), OC0A on PB0
// and OC0B on PB1, the 10-bit prescaler with GTCCR's TSM and PSR0, the external clock on T0.
//
// The counter is lazy: its state is kept at one point in time and worked out from the prescaler
// ticks since; an event is scheduled only at the next tick where something happens (a flag, an
// output, the counter wrapping, a buffered OCR0x taking effect).
class Timer0 : public Peripheral {
public:
    Timer0(Core& core, PortB& port, TimerFlags& flags);

    // Fire when OCF0A, TOV0 or OCF0B rises from 0 to 1 (auto-trigger sources of the ADC).
    std::function<void(Picos)> onCompareA;
    std::function<void(Picos)> onOverflow;
    std::function<void(Picos)> onCompareB;
    // Compare match A also clocks the USI when it selects this timer (USICS = 01).
    std::function<void(Picos)> usiClock;

    void reset(Core& core) override;
    void clockChanged(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    // PRTIM0: the timer's clock stops and the counter keeps its value until it is set again.
    void setShutDown(bool off);

private:
    int wgm() const;
    int clockSelect() const;
    bool phaseCorrect() const;
    bool pwm() const;
    int top() const;
    // Ticks of the prescaled internal clock in (from, to]; 0 unless it clocks the counter.
    std::int64_t ticksBetween(Picos from, Picos to) const;
    Picos tickDivider() const; // picoseconds between ticks, 0 when not internally clocked
    std::uint8_t valueAfter(std::int64_t n, bool& up) const;
    std::int64_t ticksToLeave(int x) const;
    void advanceTo(Picos t);
    void fireTick(Picos t);
    void fireExternal(Picos t);
    void tick(Picos t);
    void reschedule();
    void configure(); // after any change of mode, clock or prescaler state
    void freezeChanged(bool frozen);
    void forceCompare(std::uint8_t foc);
    void compareOutput(bool& oc, int com, bool up) const;
    void inputsChanged(std::uint8_t changed, std::uint8_t inputs, Picos t);

    Core& core_;
    PortB& port_;
    TimerFlags& flags_;
    MemberEvent<Timer0, &Timer0::fireTick> tickEvent_ {*this};
    MemberEvent<Timer0, &Timer0::fireExternal> externalEvent_ {*this};
    std::deque<Picos> externalTicks_;
    Picos nextTick_ = -1;

    // Counter state at time at_; ticks after at_ are not yet counted.
    std::uint8_t value_ = 0;
    bool up_ = true; // phase correct: the next step counts up
    Picos at_ = 0;
    bool blocked_ = false; // a TCNT0 write blocks the compare match of the next tick
    std::uint8_t ocrA_ = 0, ocrB_ = 0; // the compare values in use (buffered in PWM modes)
    bool ocA_ = false, ocB_ = false; // the compare output latches
    Picos psBase_ = 0; // a time at which the prescaler's count was 0
    Picos cyclePs_ = 1;
    bool sleeping_ = false; // no clock: asleep (see sleepFrozen_) or shut down by PRR
    bool sleepFrozen_ = false; // no I/O clock (power-down, ADC noise reduction)
    bool shutDown_ = false;
    Picos stoppedAt_ = 0;
    bool held_ = false; // TSM with PSR0: prescaler held in reset
};

} // namespace korvalin::avr
