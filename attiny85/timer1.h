#pragma once

#include "attiny85/core.h"
#include "attiny85/memberevent.h"
#include "attiny85/portb.h"

#include <array>
#include <cstdint>
#include <functional>

namespace korvalin::avr {

class TimerFlags;

// Timer/Counter1 of the ATtiny85: an 8-bit up-counter clocked by CK or by the PLL's 64 MHz
// (32 MHz in low speed mode) PCK through a prescaler of 1 to 16384; CTC with OCR1C; PWM1A and
// PWM1B with TOP = OCR1C and their complementary outputs (OC1A on PB1 / ~OC1A on PB0, OC1B on
// PB4 / ~OC1B on PB3) and the dead time generator between the two; PLLCSR.
class Timer1 : public Peripheral {
public:
    Timer1(Core& core, PortB& port, TimerFlags& flags);

    // The system clock comes from the PLL (CKSEL = 0001): PLLE and PLOCK read 1. Asked at reset.
    std::function<bool()> pllIsSystemClock;

    static constexpr Picos PckPicos = 15'625; // 64 MHz
    static constexpr Picos PllLockPicos = 100'000'000; // 100 µs to lock

    void reset(Core& core) override;
    void clockChanged(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    // PRTIM1: the timer's clock stops and the counter keeps its value until it is set again.
    void setShutDown(bool off);

private:
    void freeze(bool frozen);
    bool pwmA() const;
    bool pwmB() const;
    int top() const;
    Picos sourcePicos() const; // the counter's clock before the prescaler
    Picos tickDivider() const; // 0 when the counter does not count
    std::int64_t ticksToArrive(int x) const;
    std::uint8_t valueAfter(std::int64_t n) const;
    void advanceTo(Picos t);
    void fireTick(Picos t);
    void tick(Picos t);
    void reschedule();
    void settle(); // counter brought to now under the settings that held until now
    void rebase(Picos oldSource);
    void locked(Picos t);
    OutputOverride outputs() const;
    void ocChanged(int channel, Picos t);
    void deadTimeOverA(Picos t) { deadTimeOver(0, t); }
    void deadTimeOverB(Picos t) { deadTimeOver(1, t); }
    void deadTimeOver(int channel, Picos t);

    Core& core_;
    PortB& port_;
    TimerFlags& flags_;
    MemberEvent<Timer1, &Timer1::fireTick> tickEvent_ {*this};
    MemberEvent<Timer1, &Timer1::locked> lockEvent_ {*this};
    Picos nextTick_ = -1;
    std::int64_t skipped_ = 0; // ticks after at_ and before nextTick_, which change nothing

    std::uint8_t value_ = 0;
    Picos at_ = 0;
    bool blocked_ = false;
    std::uint8_t ocrA_ = 0, ocrB_ = 0; // in use; PWM mode takes written values over at OCR1C
    bool oc1a_ = false, oc1b_ = false;
    // A complementary pair's pins after the dead time generator: each turns on only its dead
    // time after the other turned off.
    struct Pair {
        bool direct = false;
        bool inverted = true;
    };
    std::array<Pair, 2> pairs_ {};
    MemberEvent<Timer1, &Timer1::deadTimeOverA> deadTimeA_ {*this};
    MemberEvent<Timer1, &Timer1::deadTimeOverB> deadTimeB_ {*this};
    Picos psBase_ = 0;
    Picos sourcePs_ = 1; // the clock the prescaler base is measured in
    bool sleeping_ = false; // no clock: asleep (see sleepFrozen_) or shut down by PRR
    bool sleepFrozen_ = false; // power-down, or ADC noise reduction without PCK
    bool shutDown_ = false;
    Picos stoppedAt_ = 0;
    bool held_ = false; // TSM with PSR1
};

} // namespace korvalin::avr
