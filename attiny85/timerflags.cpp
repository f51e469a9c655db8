#include "attiny85/timerflags.h"

#include "attiny85/registers.h"

#include <array>
#include <utility>

namespace korvalin::avr {

namespace {
constexpr std::uint8_t AllFlags = 0x7E;
constexpr std::array<std::pair<std::uint8_t, int>, 6> Vectors {{
    {TimerFlags::Ocf1a, reg::TIMER1_COMPA_vect},
    {TimerFlags::Ocf1b, reg::TIMER1_COMPB_vect},
    {TimerFlags::Ocf0a, reg::TIMER0_COMPA_vect},
    {TimerFlags::Ocf0b, reg::TIMER0_COMPB_vect},
    {TimerFlags::Tov1, reg::TIMER1_OVF_vect},
    {TimerFlags::Tov0, reg::TIMER0_OVF_vect},
}};
} // namespace

TimerFlags::TimerFlags(Core& core)
    : core_(core)
{
    core.addPeripheral(this);
    for (const auto& [flag, vector] : Vectors)
        core.setVectorOwner(vector, this);
    core.onWrite(reg::TIFR, [this](Core& c, const IoWrite& w, std::uint8_t) {
        const std::uint8_t kept = storeNow(c, w.addr, static_cast<std::uint8_t>(w.old & ~w.ones() & AllFlags));
        update();
        cleared(w.old);
        return kept;
    });
    core.onWrite(reg::TIMSK, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store & AllFlags);
        update();
        return c.data()[w.addr];
    });
}

void TimerFlags::set(std::uint8_t flags)
{
    std::uint8_t& tifr = core_.data()[reg::TIFR];
    if ((tifr & flags) == flags)
        return; // nothing changes, and the interrupts stand as the last update left them
    tifr |= flags;
    update();
}

bool TimerFlags::isSet(std::uint8_t flag) const
{
    return core_.data()[reg::TIFR] & flag;
}

void TimerFlags::cleared(std::uint8_t before)
{
    if ((before & ~core_.data()[reg::TIFR] & AllFlags) && onCleared)
        onCleared();
}

void TimerFlags::update()
{
    const std::uint8_t* d = core_.data();
    const std::uint8_t pending = d[reg::TIFR] & d[reg::TIMSK];
    // The core wakes for a raised interrupt. Only idle wakes on a timer: in ADC noise reduction
    // Timer1 may still count on the PLL, but its flag then waits for another wake-up.
    const SleepMode mode = core_.sleepMode();
    const bool heard = mode == SleepMode::Awake || mode == SleepMode::Idle;
    for (const auto& [flag, vector] : Vectors)
        core_.setInterrupt(vector, heard && (pending & flag));
}

void TimerFlags::sleepChanged(Core&, SleepMode)
{
    update();
}

void TimerFlags::reset(Core&)
{
    update();
}

void TimerFlags::interruptServiced(Core& core, int vector)
{
    const std::uint8_t before = core.data()[reg::TIFR];
    for (const auto& [flag, v] : Vectors)
        if (v == vector)
            core.data()[reg::TIFR] &= static_cast<std::uint8_t>(~flag);
    update();
    cleared(before);
}

} // namespace korvalin::avr
