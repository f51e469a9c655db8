#include "virtualkit/virtualkit.h"

#include "serial/clock.h"

#include <algorithm>
#include <utility>

namespace korvalin {

VirtualKit::VirtualKit(Clock& clock)
    : clock_(clock)
{
}

bool VirtualKit::claim()
{
    if (claimed_)
        return false;
    claimed_ = true;
    return true;
}

void VirtualKit::release()
{
    claimed_ = false;
}

void VirtualKit::pinsChanged()
{
    const double t = clock_.Now();
    const KitPins p = pins();
    for (auto* d : devices_)
        d->pinsChanged(t, p);
}

void VirtualKit::setDtr(bool asserted)
{
    if (std::exchange(dtr_, asserted) != asserted)
        pinsChanged();
}

void VirtualKit::setRts(bool asserted)
{
    if (std::exchange(rts_, asserted) != asserted)
        pinsChanged();
}

void VirtualKit::setBreak(bool on)
{
    if (std::exchange(break_, on) == on)
        return;
    pinsChanged();
    if (!on) {
        // The transmitter resumes with what it held back during the break.
        auto held = std::move(held_);
        held_.clear();
        for (auto b : held)
            transmit(b);
    }
}

int VirtualKit::cts()
{
    const double t = clock_.Now();
    bool pb1 = true;
    for (auto* d : devices_)
        if (const auto level = d->miso(t))
            pb1 = *level;
    return pb1 ? 0 : 1;
}

void VirtualKit::hostWrite(std::uint8_t byte)
{
    if (break_)
        held_.push_back(byte);
    else
        transmit(byte);
}

void VirtualKit::transmit(std::uint8_t byte)
{
    const double start = std::max(clock_.Now(), hostWireFree_);
    hostWireFree_ = start + frameMillis(framing_.baud);
    for (auto* d : devices_)
        d->byteFromHost(hostWireFree_, byte, framing_);
}

int VirtualKit::hostPending()
{
    const double now = clock_.Now();
    return static_cast<int>(
        std::count_if(toHost_.begin(), toHost_.end(), [now](const Arrival& a) { return a.t <= now; }));
}

int VirtualKit::hostRead(double timeoutMs)
{
    const double deadline = clock_.Now() + timeoutMs;
    if (toHost_.empty() || toHost_.front().t > deadline) {
        clock_.WaitUntil(deadline);
        return -1;
    }
    const Arrival a = toHost_.front();
    toHost_.pop_front();
    clock_.WaitUntil(a.t);
    return a.byte;
}

void VirtualKit::sendToHost(double t, std::uint8_t byte, int baud)
{
    const double start = std::max(t, boardWireFree_);
    boardWireFree_ = start + frameMillis(baud);
    toHost_.push_back({boardWireFree_, byte});
}

} // namespace korvalin
