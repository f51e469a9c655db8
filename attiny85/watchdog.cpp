#include "attiny85/watchdog.h"

#include "attiny85/system.h"

#include <utility>

namespace korvalin::avr {

namespace {

using reg::bit;
constexpr std::uint8_t Wdif = bit(reg::WDIF), Wdie = bit(reg::WDIE), Wdp3 = bit(reg::WDP3), Wdce = bit(reg::WDCE),
                       Wde = bit(reg::WDE);
constexpr std::uint8_t WdpLow = bit(reg::WDP2) | bit(reg::WDP1) | bit(reg::WDP0);
constexpr std::uint8_t Wdp = Wdp3 | WdpLow;

// WDCE stays set this many cycles after it is written together with WDE.
constexpr int ChangeWindowCycles = 4;

int prescalerIndex(std::uint8_t wdtcr)
{
    return ((wdtcr & Wdp3) ? 8 : 0) | (wdtcr & WdpLow);
}

} // namespace

Watchdog::Watchdog(Core& core)
    : core_(core)
{
    core.addPeripheral(this);
    core.setVectorOwner(Vector, this);
    core.onWrite(reg::WDTCR, [this](Core& c, const IoWrite& w, std::uint8_t) { return write(c, w.value, w.old); });
    // Clearing WDRF is what frees WDE to be cleared.
    core.onWrite(reg::MCUSR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store);
        update(c);
        return store;
    });
}

Picos Watchdog::period(Core& core) const
{
    // Values 10 to 15 are reserved; the counter's last tap stands in for them.
    const int index = prescalerIndex(core.data()[reg::WDTCR]);
    return (Picos {2048} << (index > 9 ? 9 : index)) * OscillatorPs;
}

bool Watchdog::resetFlag(Core& core)
{
    return core.data()[reg::MCUSR] & Wdrf;
}

void Watchdog::reset(Core& core)
{
    core.cancel(changeWindow_);
    core.cancel(timeout_);
    running_ = false;
    heldInReset_ = false;
    // The prescaler starts at 16 ms; WDE comes back set if WDRF or WDTON holds it.
    core.data()[reg::WDTCR] = 0;
    update(core);
}

void Watchdog::restart(Core& core)
{
    if (!running_)
        return;
    start_ = core.now();
    core.schedule(timeout_, start_ + period(core));
}

std::uint8_t Watchdog::write(Core& core, std::uint8_t value, std::uint8_t old)
{
    std::uint8_t& wdtcr = core.data()[reg::WDTCR];
    const bool changeAllowed = old & Wdce;
    std::uint8_t next = value & Wdie;
    next |= (old & Wdif) && !(value & Wdif) ? Wdif : 0; // cleared by writing one
    next |= (changeAllowed ? value : old) & Wdp;
    // WDE may always be set; clearing it takes the timed sequence.
    next |= ((value & Wde) || (!changeAllowed && (old & Wde))) ? Wde : 0;
    if ((value & (Wdce | Wde)) == (Wdce | Wde) && !changeAllowed) {
        next |= Wdce;
        core.schedule(changeWindow_, core.timeOfCycle(core.cycles() + ChangeWindowCycles));
    } else {
        core.cancel(changeWindow_); // the sequence is spent by its second write
    }
    const bool periodChanged = (next & Wdp) != (old & Wdp);
    wdtcr = next;
    update(core);
    if (periodChanged && running_) {
        // The counter keeps running: the new time-out is the first multiple of the new
        // period that is still to come.
        const Picos p = period(core);
        const Picos elapsed = core.now() - start_;
        core.schedule(timeout_, start_ + (elapsed / p + 1) * p);
    }
    return wdtcr;
}

void Watchdog::changeWindowClosed(Picos /*when*/)
{
    core_.data()[reg::WDTCR] &= static_cast<std::uint8_t>(~Wdce);
}

void Watchdog::update(Core& core)
{
    std::uint8_t& wdtcr = core.data()[reg::WDTCR];
    // WDRF and WDTON override WDE: it reads as one and cannot be cleared.
    if (resetFlag(core) || fuseOn())
        wdtcr |= Wde;
    core.setInterrupt(Vector, (wdtcr & Wdif) && (wdtcr & Wdie));
    const bool run = fuseOn() || (wdtcr & (Wde | Wdie));
    if (run == running_)
        return;
    running_ = run;
    if (run) {
        start_ = core.now();
        core.schedule(timeout_, start_ + period(core));
    } else {
        core.cancel(timeout_);
    }
}

void Watchdog::timedOut(Picos when)
{
    Core& core = core_;
    std::uint8_t& wdtcr = core.data()[reg::WDTCR];
    start_ = when;
    if (core.halted()) {
        // The internal reset holds the counter until the start-up delay is over; look again
        // one oscillator cycle later and count from there.
        core.schedule(timeout_, when + OscillatorPs);
        heldInReset_ = true;
        return;
    }
    if (std::exchange(heldInReset_, false)) {
        core.schedule(timeout_, when + period(core));
        return;
    }
    const bool interruptMode = !fuseOn() && (wdtcr & Wdie);
    if (!interruptMode) {
        running_ = false;
        if (onReset)
            onReset();
        return;
    }
    wdtcr |= Wdif;
    core.schedule(timeout_, when + period(core));
    core.setInterrupt(Vector, true);
}

void Watchdog::interruptServiced(Core& core, int /*vector*/)
{
    std::uint8_t& wdtcr = core.data()[reg::WDTCR];
    wdtcr &= static_cast<std::uint8_t>(~Wdif);
    // In interrupt-and-reset mode the vector drops WDIE: the next time-out resets.
    if (wdtcr & Wde)
        wdtcr &= static_cast<std::uint8_t>(~Wdie);
    core.setInterrupt(Vector, false);
}

} // namespace korvalin::avr
