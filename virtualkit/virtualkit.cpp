#include "virtualkit/virtualkit.h"

#include "serial/clock.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvalin {

namespace {

UartReceiver pcReceiver(const LineSettings& framing)
{
    return {framing, 1000.0 / framing.baud, 0};
}

} // namespace

VirtualKit::VirtualKit(Clock& clock)
    : clock_(clock)
    , receiver_(pcReceiver(framing_))
{
    simTime_ = clock_.now();
}

void VirtualKit::attach(KitDevice* device)
{
    catchUp();
    devices_.push_back(device);
    device->plugged(*this, simTime_, pins());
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

void VirtualKit::configure(const LineSettings& framing)
{
    catchUp();
    framing_ = framing;
    receiver_.setReceiver(pcReceiver(framing_));
}

double VirtualKit::kitNow()
{
    return clock_.now() - lag_;
}

void VirtualKit::catchUp()
{
    const double target = kitNow();
    if (!budgetClock_) {
        advance(target);
        return;
    }
    if (const double wall = budgetClock_(); wall >= restUntil_) {
        advance(target, false, wall + CatchUpBudgetMs);
        if (simTime_ < target)
            restUntil_ = budgetClock_() + CatchUpBudgetMs;
    }
    // What could not be run in the budget is let go: the chip runs slower than real time
    // rather than ever further behind it.
    if (simTime_ < target)
        lag_ += target - simTime_;
    sampleSpeed();
}

void VirtualKit::runAhead(double ms)
{
    if (ms > 0)
        lag_ -= ms;
    if (pins().reset)
        catchUp();
    else
        advance(kitNow());
}

void VirtualKit::sampleSpeed()
{
    const double now = clock_.now();
    if (!speed_.empty() && now - speed_.back().clock < 10)
        return;
    speed_.push_back({now, simTime_});
    while (speed_.size() > 2 && now - speed_[1].clock >= 1000)
        speed_.pop_front();
}

double VirtualKit::slowdown() const
{
    if (speed_.size() < 2)
        return 1;
    const double clock = speed_.back().clock - speed_.front().clock;
    const double kit = speed_.back().kit - speed_.front().kit;
    if (clock < 200)
        return 1;
    return kit > 0 ? std::max(1.0, clock / kit) : std::numeric_limits<double>::infinity();
}

void VirtualKit::advance(double t, bool stopOnByte, double budgetEnd)
{
    const bool budgeted = budgetClock_ && budgetEnd < std::numeric_limits<double>::infinity();
    std::vector<UartChar> received;
    while (simTime_ < t) {
        if (budgeted && budgetClock_() >= budgetEnd)
            return;
        double next = std::min(t, receiver_.nextEvent());
        if (budgeted)
            next = std::min(next, simTime_ + BudgetSliceMs);
        // A read must return when its byte is complete, and the PC may answer at once: the
        // board may not have run past that moment. The receiver learns of a start bit only
        // after the run that saw it, so while a read waits the board runs a bit at a time,
        // which ends that run well before the byte is complete.
        if (stopOnByte)
            next = std::min(next, simTime_ + 1000.0 / framing_.baud);
        if (!txEdges_.empty())
            next = std::min(next, txEdges_.front().t);
        next = std::max(next, simTime_);
        for (auto* d : devices_)
            d->runUntil(next);
        simTime_ = next;
        bool changed = false;
        while (!txEdges_.empty() && txEdges_.front().t <= next) {
            changed = changed || txLevel_ != txEdges_.front().high;
            txLevel_ = txEdges_.front().high;
            txEdges_.pop_front();
        }
        if (changed && !break_)
            for (auto* d : devices_)
                d->pinsChanged(next, pins());
        received.clear();
        receiver_.advance(next, received);
        for (const auto& c : received) {
            if (toHost_.size() < HostBufferBytes)
                toHost_.push_back({c.t, c.byte});
            else
                ++bytesDropped_;
        }
        bytesToHost_ += received.size();
        if (stopOnByte && !received.empty())
            return;
    }
}

void VirtualKit::pinsChanged(double t)
{
    const KitPins p = pins();
    for (auto* d : devices_)
        d->pinsChanged(t, p);
}

void VirtualKit::setDtr(bool asserted)
{
    catchUp();
    if (std::exchange(dtr_, asserted) != asserted)
        pinsChanged(simTime_);
}

void VirtualKit::setRts(bool asserted)
{
    catchUp();
    if (std::exchange(rts_, asserted) != asserted)
        pinsChanged(simTime_);
}

void VirtualKit::setResetButton(bool pressed)
{
    catchUp();
    const bool before = pins().reset;
    resetButton_ = pressed;
    if (pins().reset != before)
        pinsChanged(simTime_);
}

void VirtualKit::setBreak(bool on)
{
    catchUp();
    if (std::exchange(break_, on) == on)
        return;
    if (txLevel_) // mid-frame on a low bit PB2 is low either way
        pinsChanged(simTime_);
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
    catchUp();
    bool pb1 = true;
    for (auto* d : devices_)
        if (const auto level = d->miso(simTime_))
            pb1 = *level;
    return pb1 ? 0 : 1;
}

void VirtualKit::pb1Changed(double t, bool high)
{
    receiver_.edge(t, high);
}

void VirtualKit::hostWrite(std::uint8_t byte)
{
    catchUp();
    if (break_)
        held_.push_back(byte);
    else
        transmit(byte);
}

void VirtualKit::purgeHostOutput()
{
    catchUp();
    held_.clear();
}

void VirtualKit::transmit(std::uint8_t byte)
{
    // A byte on its way cannot be called back: it keeps its place on the wire.
    const UartFrame frame {std::max(simTime_, hostWireFree_), byte, framing_};
    hostWireFree_ = frame.end();
    ++bytesToChip_;
    for (const auto& e : FrameEdges(frame))
        txEdges_.push_back(e);
}

int VirtualKit::hostPending()
{
    catchUp();
    return static_cast<int>(toHost_.size());
}

int VirtualKit::hostRead(double timeoutMs)
{
    catchUp();
    const double deadline = kitNow() + timeoutMs;
    // A read takes no longer in real time than its time-out, whatever the chip costs.
    const double budgetEnd = budgetClock_ ? budgetClock_() + std::max(timeoutMs, CatchUpBudgetMs)
                                          : std::numeric_limits<double>::infinity();
    // The chip runs ahead of the clock up to the byte's arrival; the read returns when the
    // clock has caught up, so nothing the PC does can fall into the time already run.
    while (toHost_.empty() && simTime_ < deadline) {
        const double before = simTime_;
        advance(deadline, true, budgetEnd);
        if (simTime_ == before && budgetClock_ && budgetClock_() >= budgetEnd)
            break;
    }
    if (toHost_.empty()) {
        if (simTime_ < deadline)
            lag_ += deadline - simTime_; // out of budget: the rest of the wait is let go
        clock_.waitUntil(simTime_ + lag_);
        return -1;
    }
    const Arrival a = toHost_.front();
    toHost_.pop_front();
    clock_.waitUntil(a.t + lag_);
    return a.byte;
}

} // namespace korvalin
