#include "attiny85/core.h"

#include "attiny85/instructions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace korvalin::avr {

using namespace isa;

Core::Core(const std::array<std::uint8_t, FlashBytes>& flash)
    : flash_(flash)
    , decoded_(std::make_unique<Decoded[]>(FlashWords))
{
    setSp(RamEnd);
    recomputeNextEvent();
}

Core::~Core() = default;

void Core::addPeripheral(Peripheral* p)
{
    peripherals_.push_back(p);
}

void Core::onRead(std::uint16_t addr, ReadHook hook)
{
    readHooks_.at(addr - IoBase) = std::move(hook);
}

void Core::onWrite(std::uint16_t addr, WriteHook hook)
{
    writeHooks_.at(addr - IoBase).push_back(std::move(hook));
}

void Core::setVectorOwner(int vector, Peripheral* owner)
{
    vectorOwner_.at(vector) = owner;
}

std::uint16_t Core::sp() const
{
    return static_cast<std::uint16_t>(data_[SplAddr] | (data_[SphAddr] << 8));
}

void Core::setSp(std::uint16_t v)
{
    data_[SplAddr] = static_cast<std::uint8_t>(v);
    data_[SphAddr] = static_cast<std::uint8_t>((v >> 8) & SphMask);
}

Picos Core::now() const
{
    return timeOfCycle(cycles_);
}

namespace {

// The first cycle that starts at or after t, cycles lasting `period` from `base` at `baseTime`.
Cycle firstCycleFrom(Cycle base, Picos baseTime, Picos period, Picos t)
{
    const Picos d = t - baseTime;
    if (d <= 0)
        return base + d / period; // rounds towards zero: at or after t
    return base + (d + period - 1) / period;
}

} // namespace

Picos Core::timeOfCycle(Cycle c) const
{
    if (c <= switchCycle_)
        return basePs_ + (c - baseCycle_) * cyclePs_;
    return basePs_ + (switchCycle_ - baseCycle_) * cyclePs_ + (c - switchCycle_) * switchPs_;
}

Cycle Core::cycleAt(Picos t) const
{
    if (switchCycle_ != Never) {
        const Picos switchAt = timeOfCycle(switchCycle_);
        if (t > switchAt)
            return firstCycleFrom(switchCycle_, switchAt, switchPs_, t);
    }
    return firstCycleFrom(baseCycle_, basePs_, cyclePs_, t);
}

void Core::setCyclePicos(Picos p)
{
    setCyclePicos(p, cycles_);
}

void Core::setCyclePicos(Picos p, Cycle from)
{
    if (p <= 0)
        return;
    switchCycle_ = std::max(from, cycles_);
    switchPs_ = p;
    // The run stops at the switch (and at once for a change now): a run to a point in time
    // counts its cycles anew from there.
    limit_ = 0;
    if (switchCycle_ == cycles_)
        commitClockSwitch();
    else
        recomputeNextEvent();
}

void Core::commitClockSwitch()
{
    if (cycles_ < switchCycle_)
        return;
    basePs_ = timeOfCycle(switchCycle_);
    baseCycle_ = switchCycle_;
    const bool changed = switchPs_ != cyclePs_;
    cyclePs_ = switchPs_;
    switchCycle_ = Never;
    if (changed)
        for (Peripheral* per : peripherals_)
            per->clockChanged(*this);
    recomputeNextEvent();
}

// ---- data space ----

std::uint8_t Core::readData(std::uint16_t addr)
{
    if (addr < IoBase)
        return data_[addr];
    if (addr < SramBase) {
        if ((unmodelledMask_ | gatedMask_) >> (addr - IoBase) & 1) {
            if (unmodelledMask_ >> (addr - IoBase) & 1)
                noteUnmodelled(addr);
            if (gatedMask_ >> (addr - IoBase) & 1)
                return 0;
        }
        const ReadHook& hook = readHooks_[addr - IoBase];
        return hook ? hook(*this, addr) : data_[addr];
    }
    if (addr < DataBytes)
        return data_[addr];
    return 0; // nothing is mapped above RAMEND
}

void Core::writeData(std::uint16_t addr, std::uint8_t value, std::uint8_t mask)
{
    if (addr < IoBase || (addr >= SramBase && addr < DataBytes)) {
        data_[addr] = value;
        return;
    }
    if (addr >= DataBytes)
        return; // nothing is mapped above RAMEND: the write is lost
    if ((unmodelledMask_ | gatedMask_) >> (addr - IoBase) & 1) {
        if (unmodelledMask_ >> (addr - IoBase) & 1)
            noteUnmodelled(addr);
        if (gatedMask_ >> (addr - IoBase) & 1)
            return; // the module's clock is stopped
    }
    if (addr == SphAddr) {
        value &= SphMask;
    } else if (addr == SregAddr) {
        if ((value & FlagI) && raised_)
            limit_ = 0; // look at interrupts after this instruction
    }
    const IoWrite w {addr, value, data_[addr], mask};
    std::uint8_t store = value;
    for (const WriteHook& hook : writeHooks_[addr - IoBase])
        store = hook(*this, w, store);
    data_[addr] = store;
}

// ---- interrupts, events ----

void Core::setInterrupt(int vector, bool raised)
{
    const auto bit = static_cast<std::uint16_t>(1u << vector);
    if (raised) {
        raised_ |= bit;
        limit_ = 0;
    } else {
        raised_ &= static_cast<std::uint16_t>(~bit);
    }
}

void Core::schedule(Event& e, Picos when)
{
    if (e.at_ < 0)
        events_.push_back(&e);
    e.at_ = when;
    if (!firing_)
        recomputeNextEvent();
}

void Core::cancel(Event& e)
{
    if (e.at_ < 0)
        return;
    e.at_ = -1;
    events_.erase(std::find(events_.begin(), events_.end(), &e));
    if (!firing_)
        recomputeNextEvent();
}

void Core::recomputeNextEvent()
{
    Picos first = -1;
    for (const Event* e : events_)
        if (first < 0 || e->at_ < first)
            first = e->at_;
    nextEventAt_ = first;
    nextEventCycle_ = first < 0 ? Never : cycleAt(first);
    limit_ = std::min({limit_, nextEventCycle_, switchCycle_});
}

// Fires every event due at the current cycle, earliest first (ties in the order scheduled).
// An event mostly schedules itself or another anew: the next event is looked for once, after
// it fired.
void Core::fireDueEvents()
{
    while (nextEventCycle_ <= cycles_)
        fireEarliest();
}

void Core::fireEventsBefore(Picos t)
{
    if (firing_)
        return;
    while (nextEventAt_ >= 0 && nextEventAt_ < t)
        fireEarliest();
}

void Core::fireEarliest()
{
    Event* due = nullptr;
    for (Event* e : events_)
        if (!due || e->at_ < due->at_)
            due = e;
    const Picos when = due->at_;
    due->at_ = -1;
    events_.erase(std::find(events_.begin(), events_.end(), due));
    firing_ = true;
    due->fire(*this, when);
    firing_ = false;
    recomputeNextEvent();
}

void Core::stall(Cycle n)
{
    // Inside a hook cycles_ is the instruction's last cycle; the halt starts after it.
    stallUntil_ = std::max(stallUntil_, cycles_ + (inInstruction_ ? 1 : 0)) + n;
    limit_ = 0;
}

void Core::setUnmodelled(std::uint16_t addr)
{
    if (addr >= IoBase && addr < SramBase)
        unmodelledMask_ |= std::uint64_t {1} << (addr - IoBase);
}

void Core::noteUnmodelled(std::uint16_t addr)
{
    if (unmodelled_++ == 0)
        firstUnmodelled_ = addr;
}

void Core::setGated(std::uint16_t addr, bool gated)
{
    if (addr < IoBase || addr >= SramBase)
        return;
    const std::uint64_t b = std::uint64_t {1} << (addr - IoBase);
    gatedMask_ = gated ? gatedMask_ | b : gatedMask_ & ~b;
}

void Core::flashChanged(int firstByte, int count)
{
    // A two-word instruction just before the range decoded its second word from it.
    const int first = std::max(0, firstByte / 2 - 1);
    const int last = std::min(FlashWords - 1, (firstByte + count - 1) / 2);
    for (int w = first; w <= last; ++w)
        decoded_[w].op = breakpoints_[w] ? OpTrap : OpDecode;
}

// ---- reset, sleep ----

void Core::reset()
{
    pc_ = 0;
    std::fill(data_.begin() + IoBase, data_.begin() + SramBase, std::uint8_t {0});
    setSp(RamEnd);
    raised_ = 0;
    sleep_ = SleepMode::Awake;
    switchCycle_ = Never; // the clock the reset chooses is set by the system part
    stallUntil_ = 0;
    afterIEnable_ = false;
    lpmOverrideUntil_ = -1;
    unmodelled_ = 0; // counted for the program since it last started
    firstUnmodelled_ = -1;
    restarted_ = true; // an instruction whose hook reset the chip ends there
    limit_ = 0;
    flashChanged(0, FlashBytes);
    for (Peripheral* p : peripherals_)
        p->reset(*this);
}

void Core::enterSleep(SleepMode mode)
{
    sleep_ = mode;
    for (Peripheral* p : peripherals_)
        p->sleepChanged(*this, mode);
    limit_ = 0;
}

void Core::wake()
{
    if (sleep_ == SleepMode::Awake)
        return;
    sleep_ = SleepMode::Awake;
    // The datasheet halts the MCU four cycles on waking before the interrupt is served.
    stall(4);
    for (Peripheral* p : peripherals_)
        p->sleepChanged(*this, SleepMode::Awake);
}

int Core::pendingVector() const
{
    if (!raised_ || !(data_[SregAddr] & FlagI))
        return 0;
    return std::countr_zero(static_cast<unsigned>(raised_)); // lower vector, higher priority
}

void Core::serviceInterrupt(int vector)
{
    // Response of four cycles: the return address is pushed (two cycles), I is cleared and the
    // vector's RJMP is fetched.
    push(static_cast<std::uint8_t>(pc_));
    push(static_cast<std::uint8_t>(pc_ >> 8));
    data_[SregAddr] &= static_cast<std::uint8_t>(~FlagI);
    pc_ = static_cast<std::uint16_t>(vector);
    cycles_ += 4;
    if (Peripheral* owner = vectorOwner_[vector])
        owner->interruptServiced(*this, vector);
}

void Core::push(std::uint8_t v)
{
    const std::uint16_t s = sp();
    if (watchCount_ && s < DataBytes && (watches_[s] & WatchWrite))
        watchHit(s, DebugStop::Write);
    writeData(s, v);
    setSp(static_cast<std::uint16_t>(s - 1));
}

// ---- running ----

// The scheduler's part at the current cycle: due events, then a wake-up by a pending
// interrupt. Returns the vector that would be served now (0: none).
int Core::attend()
{
    commitClockSwitch();
    fireDueEvents();
    const int vector = pendingVector();
    if (vector && sleep_ != SleepMode::Awake && !halted_)
        wake();
    return vector;
}

bool Core::blocked() const
{
    return halted_ || sleep_ != SleepMode::Awake || cycles_ < stallUntil_;
}

void Core::runUntil(Picos t)
{
    for (;;) {
        if (debugStop_.kind != DebugStop::None)
            break;
        const int vector = attend();
        // Counted anew each time: the program may have changed the clock.
        const Cycle target = cycleAt(t);
        if (cycles_ >= target)
            break;
        if (blocked()) {
            Cycle to = std::min({target, nextEventCycle_, switchCycle_});
            if (!halted_ && sleep_ == SleepMode::Awake)
                to = std::min(to, stallUntil_);
            cycles_ = to;
            continue;
        }
        if (vector && !afterIEnable_) {
            serviceInterrupt(vector);
            continue;
        }
        // One instruction runs after SEI or RETI before any interrupt is served.
        limit_ = afterIEnable_ ? cycles_ + 1 : std::min({target, nextEventCycle_, switchCycle_});
        afterIEnable_ = false;
        execute();
    }
}

void Core::step()
{
    if (debugStop_.kind != DebugStop::None)
        return;
    const int vector = attend();
    if (blocked()) {
        ++cycles_;
    } else if (vector && !afterIEnable_) {
        serviceInterrupt(vector);
    } else {
        limit_ = cycles_ + 1;
        afterIEnable_ = false;
        execute();
    }
}

} // namespace korvalin::avr
