#include "attiny85/core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace korvalin::avr {

namespace {

constexpr std::uint8_t FlagC = reg::bit(reg::SREG_C);
constexpr std::uint8_t FlagZ = reg::bit(reg::SREG_Z);
constexpr std::uint8_t FlagN = reg::bit(reg::SREG_N);
constexpr std::uint8_t FlagV = reg::bit(reg::SREG_V);
constexpr std::uint8_t FlagS = reg::bit(reg::SREG_S);
constexpr std::uint8_t FlagH = reg::bit(reg::SREG_H);
constexpr std::uint8_t FlagT = reg::bit(reg::SREG_T);
constexpr std::uint8_t FlagI = reg::bit(reg::SREG_I);

constexpr std::uint16_t RamEnd = DataBytes - 1;
constexpr std::uint8_t McucrSe = reg::bit(reg::SE);
constexpr Cycle Never = std::numeric_limits<Cycle>::max();

// N, Z and S of each result byte with V clear, so that the flags take no branches.
constexpr std::array<std::uint8_t, 256> NzsTable = [] {
    std::array<std::uint8_t, 256> t {};
    for (unsigned r = 0; r < 256; ++r)
        t[r] = static_cast<std::uint8_t>(((r & 0x80) ? FlagN | FlagS : 0) | (r == 0 ? FlagZ : 0));
    return t;
}();

// N, Z and S for a result with V already decided (V set flips S = N xor V).
inline std::uint8_t nzs(unsigned r, bool v)
{
    return static_cast<std::uint8_t>(NzsTable[r & 0xFF] ^ (static_cast<unsigned>(v) * (FlagV | FlagS)));
}

// All six arithmetic flags of r = a + b + c or r = a - b - c, computed in unsigned int: bit 8
// of r is the carry (a borrow wraps r, setting it), and bit 4 of a ^ b ^ r the carry or borrow
// into bit 4, which is H. `overflow` holds V in bit 7.
inline std::uint8_t arithFlags(unsigned a, unsigned b, unsigned r, unsigned overflow)
{
    const unsigned v = overflow & 0x80;
    return static_cast<std::uint8_t>(
        (NzsTable[r & 0xFF] ^ (v >> 4) ^ (v >> 3)) | (((a ^ b ^ r) << 1) & FlagH) | ((r >> 8) & FlagC));
}

// Flags of an addition r = a + b + c: V when both operands' signs differ from the result's.
inline std::uint8_t addFlags(unsigned a, unsigned b, unsigned r)
{
    return arithFlags(a, b, r, (a ^ r) & (b ^ r));
}

// Flags of a subtraction r = a - b - c: V when the operands' signs differ and the result's
// differs from a's.
inline std::uint8_t subFlags(unsigned a, unsigned b, unsigned r)
{
    return arithFlags(a, b, r, (a ^ b) & (a ^ r));
}

// Operations after decoding. Every flash word decodes to one of these with its operands.
enum Op : std::uint8_t {
    OpDecode, // not decoded yet (or flash changed)
    OpNop,
    OpIllegal,
    OpMovw,
    OpCpc,
    OpSbc,
    OpAdd,
    OpCpse,
    OpCp,
    OpSub,
    OpAdc,
    OpAnd,
    OpEor,
    OpOr,
    OpMov,
    OpCpi,
    OpSbci,
    OpSubi,
    OpOri,
    OpAndi,
    OpLddY,
    OpLddZ,
    OpStdY,
    OpStdZ,
    OpLds,
    OpSts,
    OpLdZInc,
    OpLdZDec,
    OpLpm0,
    OpLpm,
    OpLpmInc,
    OpLdYInc,
    OpLdYDec,
    OpLdX,
    OpLdXInc,
    OpLdXDec,
    OpPop,
    OpStZInc,
    OpStZDec,
    OpStYInc,
    OpStYDec,
    OpStX,
    OpStXInc,
    OpStXDec,
    OpPush,
    OpCom,
    OpNeg,
    OpSwap,
    OpInc,
    OpAsr,
    OpLsr,
    OpRor,
    OpDec,
    OpBset,
    OpBclr,
    OpIjmp,
    OpRet,
    OpReti,
    OpIcall,
    OpSleep,
    OpWdr,
    OpSpm,
    OpAdiw,
    OpSbiw,
    OpCbi,
    OpSbic,
    OpSbi,
    OpSbis,
    OpIn,
    OpOut,
    OpRjmp,
    OpRcall,
    OpLdi,
    OpBrbs,
    OpBrbc,
    OpBld,
    OpBst,
    OpSbrc,
    OpSbrs,
    OpTrap, // a breakpoint's mark over the word's real decoding
};

} // namespace

// One decoded flash word: operation, two small operands and a 16-bit one (an address, a
// branch target, a constant). Eight bytes, so that the table is indexed by a shift.
struct alignas(8) Core::Decoded {
    std::uint8_t op = OpDecode;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint16_t k = 0;
};

namespace {

// LDS and STS take a second word; the skip instructions skip it too. JMP and CALL are not
// instructions of this chip (no 22-bit PC), so they count as one-word illegal opcodes.
inline bool isTwoWord(std::uint16_t w)
{
    return (w & 0xFC0F) == 0x9000;
}

} // namespace

Core::Decoded Core::decode(std::uint16_t pc) const
{
    const std::uint16_t w = flashWord(pc);
    const std::uint16_t next = flashWord((pc + 1) % FlashWords);
    Decoded d;
    const auto d5 = static_cast<std::uint8_t>((w >> 4) & 0x1F);
    const auto r5 = static_cast<std::uint8_t>((w & 0x0F) | ((w >> 5) & 0x10));
    const auto d4 = static_cast<std::uint8_t>(16 + ((w >> 4) & 0x0F));
    const auto k8 = static_cast<std::uint8_t>((w & 0x0F) | ((w >> 4) & 0xF0));
    const auto q = static_cast<std::uint8_t>((w & 0x07) | ((w >> 7) & 0x18) | ((w >> 8) & 0x20));
    auto set = [&](Op op, std::uint8_t a = 0, std::uint8_t b = 0, std::uint16_t k = 0) {
        d.op = op;
        d.a = a;
        d.b = b;
        d.k = k;
    };
    auto illegal = [&] { set(OpIllegal); };

    switch (w >> 12) {
    case 0x0:
        if (w == 0)
            set(OpNop);
        else if ((w & 0xFF00) == 0x0100)
            set(OpMovw, static_cast<std::uint8_t>(((w >> 4) & 0x0F) * 2), static_cast<std::uint8_t>((w & 0x0F) * 2));
        else if ((w & 0xFC00) == 0x0400)
            set(OpCpc, d5, r5);
        else if ((w & 0xFC00) == 0x0800)
            set(OpSbc, d5, r5);
        else if ((w & 0xFC00) == 0x0C00)
            set(OpAdd, d5, r5);
        else
            illegal(); // MULS, MULSU, FMUL*: no multiplier on this core
        break;
    case 0x1:
        switch (w & 0x0C00) {
        case 0x0000: set(OpCpse, d5, r5); break;
        case 0x0400: set(OpCp, d5, r5); break;
        case 0x0800: set(OpSub, d5, r5); break;
        default: set(OpAdc, d5, r5); break;
        }
        break;
    case 0x2:
        switch (w & 0x0C00) {
        case 0x0000: set(OpAnd, d5, r5); break;
        case 0x0400: set(OpEor, d5, r5); break;
        case 0x0800: set(OpOr, d5, r5); break;
        default: set(OpMov, d5, r5); break;
        }
        break;
    case 0x3: set(OpCpi, d4, k8); break;
    case 0x4: set(OpSbci, d4, k8); break;
    case 0x5: set(OpSubi, d4, k8); break;
    case 0x6: set(OpOri, d4, k8); break;
    case 0x7: set(OpAndi, d4, k8); break;
    case 0x8:
    case 0xA:
        if (w & 0x0200)
            set((w & 0x08) ? OpStdY : OpStdZ, d5, q);
        else
            set((w & 0x08) ? OpLddY : OpLddZ, d5, q);
        break;
    case 0x9:
        switch ((w >> 8) & 0x0F) {
        case 0x0:
        case 0x1:
            switch (w & 0x0F) {
            case 0x0: set(OpLds, d5, 0, next); break;
            case 0x1: set(OpLdZInc, d5); break;
            case 0x2: set(OpLdZDec, d5); break;
            case 0x4: set(OpLpm, d5); break;
            case 0x5: set(OpLpmInc, d5); break;
            case 0x9: set(OpLdYInc, d5); break;
            case 0xA: set(OpLdYDec, d5); break;
            case 0xC: set(OpLdX, d5); break;
            case 0xD: set(OpLdXInc, d5); break;
            case 0xE: set(OpLdXDec, d5); break;
            case 0xF: set(OpPop, d5); break;
            default: illegal(); break; // ELPM (no RAMPZ), 0x3, 0x8, 0xB
            }
            break;
        case 0x2:
        case 0x3:
            switch (w & 0x0F) {
            case 0x0: set(OpSts, d5, 0, next); break;
            case 0x1: set(OpStZInc, d5); break;
            case 0x2: set(OpStZDec, d5); break;
            case 0x9: set(OpStYInc, d5); break;
            case 0xA: set(OpStYDec, d5); break;
            case 0xC: set(OpStX, d5); break;
            case 0xD: set(OpStXInc, d5); break;
            case 0xE: set(OpStXDec, d5); break;
            case 0xF: set(OpPush, d5); break;
            default: illegal(); break; // XCH, LAS, LAC, LAT (XMEGA only)
            }
            break;
        case 0x4:
        case 0x5:
            switch (w & 0x0F) {
            case 0x0: set(OpCom, d5); break;
            case 0x1: set(OpNeg, d5); break;
            case 0x2: set(OpSwap, d5); break;
            case 0x3: set(OpInc, d5); break;
            case 0x5: set(OpAsr, d5); break;
            case 0x6: set(OpLsr, d5); break;
            case 0x7: set(OpRor, d5); break;
            case 0xA: set(OpDec, d5); break;
            case 0x8:
                if (w & 0x0100) {
                    switch ((w >> 4) & 0x0F) {
                    case 0x0: set(OpRet); break;
                    case 0x1: set(OpReti); break;
                    case 0x8: set(OpSleep); break;
                    case 0x9: set(OpNop); break; // BREAK: a NOP without the on-chip debugger
                    case 0xA: set(OpWdr); break;
                    case 0xC: set(OpLpm0); break;
                    case 0xE: set(OpSpm); break;
                    default: illegal(); break; // ELPM, SPM Z+
                    }
                } else {
                    const auto bit = static_cast<std::uint8_t>(1u << ((w >> 4) & 7));
                    set((w & 0x80) ? OpBclr : OpBset, bit);
                }
                break;
            case 0x9:
                if (w == 0x9409)
                    set(OpIjmp);
                else if (w == 0x9509)
                    set(OpIcall);
                else
                    illegal(); // EIJMP, EICALL
                break;
            default: illegal(); break; // DES, JMP, CALL
            }
            break;
        case 0x6:
        case 0x7:
            set((w & 0x0100) ? OpSbiw : OpAdiw, static_cast<std::uint8_t>(24 + ((w >> 3) & 0x06)),
                static_cast<std::uint8_t>((w & 0x0F) | ((w >> 2) & 0x30)));
            break;
        case 0x8:
        case 0x9:
        case 0xA:
        case 0xB: {
            static constexpr Op ops[4] = {OpCbi, OpSbic, OpSbi, OpSbis};
            set(ops[(w >> 8) & 3], 0, static_cast<std::uint8_t>(1u << (w & 7)),
                static_cast<std::uint16_t>(IoBase + ((w >> 3) & 0x1F)));
            break;
        }
        default: illegal(); break; // MUL
        }
        break;
    case 0xB:
        set((w & 0x0800) ? OpOut : OpIn, d5, 0, static_cast<std::uint16_t>(IoBase + ((w & 0x0F) | ((w >> 5) & 0x30))));
        break;
    case 0xC:
    case 0xD: {
        int k = w & 0x0FFF;
        if (k & 0x0800)
            k -= 0x1000;
        set((w & 0x1000) ? OpRcall : OpRjmp, 0, 0, static_cast<std::uint16_t>((pc + 1 + k + FlashWords) % FlashWords));
        break;
    }
    case 0xE: set(OpLdi, d4, k8); break;
    default: // 0xF
        if ((w & 0x0800) == 0) {
            int k = (w >> 3) & 0x7F;
            if (k & 0x40)
                k -= 0x80;
            set((w & 0x0400) ? OpBrbc : OpBrbs, static_cast<std::uint8_t>(1u << (w & 7)), 0,
                static_cast<std::uint16_t>((pc + 1 + k + FlashWords) % FlashWords));
        } else if (w & 0x0008) {
            illegal();
        } else {
            const auto bit = static_cast<std::uint8_t>(1u << (w & 7));
            switch (w & 0x0600) {
            case 0x0000: set(OpBld, d5, bit); break;
            case 0x0200: set(OpBst, d5, bit); break;
            case 0x0400: set(OpSbrc, d5, bit); break;
            default: set(OpSbrs, d5, bit); break;
            }
        }
        break;
    }
    return d;
}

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

void Core::writeData(std::uint16_t addr, std::uint8_t value)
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
    const std::uint8_t old = data_[addr];
    data_[addr] = value;
    if (addr == SphAddr) {
        data_[addr] = value & SphMask;
    } else if (addr == SregAddr) {
        if ((value & FlagI) && raised_)
            limit_ = 0; // look at interrupts after this instruction
    }
    for (const WriteHook& hook : writeHooks_[addr - IoBase])
        hook(*this, addr, value, old);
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

// The interpreter. Runs instructions while cycles_ < limit_; anything that needs the scheduler
// (an event scheduled earlier, an interrupt raised, SEI, SLEEP) lowers limit_.
void Core::execute()
{
    std::uint8_t* const d = data_.data();
    Decoded* const table = decoded_.get();
    constexpr std::uint16_t pcMask = FlashWords - 1;

    auto word = [&](int r) __attribute__((always_inline))
    {
        return static_cast<std::uint16_t>(d[r] | (d[r + 1] << 8));
    };
    auto setWord = [&](int r, unsigned v) __attribute__((always_inline))
    {
        d[r] = static_cast<std::uint8_t>(v);
        d[r + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // PC, cycle count, limit and SREG live in locals here, where stores through d cannot alias
    // them; the members (and SREG in the data space) are brought in step around every call out
    // of the interpreter. SREG is an I/O address, so only such calls can reach it.
    std::uint16_t pc = pc_;
    Cycle cyc = cycles_;
    Cycle limit = limit_;
    std::uint8_t sreg = d[SregAddr];
    std::int64_t count = 0;
    restarted_ = false;
    bool abandoned = false; // a hook reset the CPU: its state stands as the reset left it
    auto flags = [&](std::uint8_t mask, std::uint8_t f) __attribute__((always_inline))
    {
        sreg = static_cast<std::uint8_t>((sreg & ~mask) | f);
    };
    // Runs a hook at the instruction's access cycle `n - 1`: hooks see cycles() there.
    auto call = [&](int n, auto&& f) __attribute__((always_inline))
    {
        pc_ = pc;
        cycles_ = cyc + n - 1;
        instructions_ += count;
        count = 0;
        d[SregAddr] = sreg;
        inInstruction_ = true;
        f();
        inInstruction_ = false;
        sreg = d[SregAddr];
        limit = limit_;
        if (restarted_) {
            limit = 0;
            abandoned = true;
        }
    };
    const bool watching = watchCount_ != 0;
    auto watched = [&](std::uint16_t a, WatchKind kind) {
        if (a < DataBytes && (watches_[a] & kind)) {
            watchHit(a, kind == WatchRead ? DebugStop::Read : DebugStop::Write);
            limit = 0;
        }
    };
    auto load = [&](std::uint16_t a, int n) __attribute__((always_inline))->std::uint8_t
    {
        if (watching)
            watched(a, WatchRead);
        if (a >= SramBase ? a < DataBytes : a < IoBase)
            return d[a];
        std::uint8_t v = 0;
        call(n, [&] { v = readData(a); });
        return v;
    };
    auto store = [&](std::uint16_t a, std::uint8_t v, int n) __attribute__((always_inline))
    {
        if (watching)
            watched(a, WatchWrite);
        if (a >= SramBase ? a < DataBytes : a < IoBase) {
            d[a] = v;
            return;
        }
        call(n, [&] { writeData(a, v); });
    };
    auto skipLength = [&](std::uint16_t at) __attribute__((always_inline))
    {
        return isTwoWord(flashWord(at & pcMask)) ? 2 : 1;
    };
    constexpr std::uint8_t arith = FlagH | FlagS | FlagV | FlagN | FlagZ | FlagC;
    constexpr std::uint8_t logic = FlagS | FlagV | FlagN | FlagZ;

    // Each operation's own case, so that the switch is one jump table and no case tests the
    // operation again; the shared bodies are these lambdas, inlined.
    auto add = [&](const Decoded& in, unsigned carry) __attribute__((always_inline))
    {
        const unsigned a = d[in.a], b = d[in.b];
        const unsigned r = a + b + carry;
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(arith, addFlags(a, b, r));
    };
    auto sub = [&](const Decoded& in, unsigned b, bool write) __attribute__((always_inline))
    {
        const unsigned a = d[in.a];
        const unsigned r = a - b;
        if (write)
            d[in.a] = static_cast<std::uint8_t>(r);
        flags(arith, subFlags(a, b, r));
    };
    // Z is only kept (never set) so that multi-byte compares see the whole value.
    auto subCarry = [&](const Decoded& in, unsigned b, bool write) __attribute__((always_inline))
    {
        const unsigned a = d[in.a];
        const unsigned r = a - b - (sreg & FlagC);
        if (write)
            d[in.a] = static_cast<std::uint8_t>(r);
        flags(arith, static_cast<std::uint8_t>(subFlags(a, b, r) & (sreg | ~FlagZ)));
    };
    auto logical = [&](const Decoded& in, unsigned r) __attribute__((always_inline))
    {
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(logic, nzs(r, false));
    };
    // Post-increment and pre-decrement: the pointer is updated even when Rd is one of its
    // own bytes; the datasheet leaves that result undefined, the pointer's update wins here.
    auto loadInc = [&](const Decoded& in, int p) __attribute__((always_inline))
    {
        const std::uint16_t a = word(p);
        const std::uint8_t v = load(a, 2);
        d[in.a] = v;
        setWord(p, a + 1u);
    };
    auto loadDec = [&](const Decoded& in, int p) __attribute__((always_inline))
    {
        const auto a = static_cast<std::uint16_t>(word(p) - 1);
        const std::uint8_t v = load(a, 2);
        d[in.a] = v;
        setWord(p, a);
    };
    auto storeInc = [&](const Decoded& in, int p) __attribute__((always_inline))
    {
        const std::uint16_t a = word(p);
        store(a, d[in.a], 2);
        setWord(p, a + 1u);
    };
    auto storeDec = [&](const Decoded& in, int p) __attribute__((always_inline))
    {
        const auto a = static_cast<std::uint16_t>(word(p) - 1);
        setWord(p, a);
        store(a, d[in.a], 2);
    };
    auto lpm = [&](int rd, bool inc) __attribute__((always_inline))
    {
        const std::uint16_t z = word(30);
        std::uint8_t v = flash_[z % FlashBytes];
        if (lpmOverrideUntil_ >= cyc && onLpm) {
            int o = -1;
            call(3, [&] { o = onLpm(*this, z); });
            if (o >= 0)
                v = static_cast<std::uint8_t>(o);
        }
        d[rd] = v;
        if (inc)
            setWord(30, z + 1u);
    };
    auto shiftRight = [&](const Decoded& in, unsigned top) __attribute__((always_inline))
    {
        const unsigned a = d[in.a];
        const unsigned r = (a >> 1) | top;
        d[in.a] = static_cast<std::uint8_t>(r);
        const bool c = a & 1;
        const bool nflag = r & 0x80;
        std::uint8_t f = nzs(r, nflag != c); // V = N xor C
        if (c)
            f |= FlagC;
        flags(logic | FlagC, f);
    };
    auto pushPc = [&](std::uint16_t ret) __attribute__((always_inline))
    {
        const std::uint16_t s = sp();
        store(s, static_cast<std::uint8_t>(ret), 3);
        store(static_cast<std::uint16_t>(s - 1), static_cast<std::uint8_t>(ret >> 8), 3);
        setSp(static_cast<std::uint16_t>(s - 2));
    };
    auto popPc = [&]() __attribute__((always_inline))
    {
        const std::uint16_t s = sp();
        const std::uint8_t hi = load(static_cast<std::uint16_t>(s + 1), 4);
        const std::uint8_t lo = load(static_cast<std::uint16_t>(s + 2), 4);
        setSp(static_cast<std::uint16_t>(s + 2));
        return static_cast<std::uint16_t>(((hi << 8) | lo) & pcMask);
    };
    auto word16 = [&](const Decoded& in, bool up) __attribute__((always_inline))
    {
        const unsigned a = word(in.a);
        const unsigned r = (up ? a + in.b : a - in.b) & 0xFFFF;
        setWord(in.a, r);
        const bool ah = a & 0x8000, rh = r & 0x8000;
        const bool v = up ? (!ah && rh) : (ah && !rh);
        const bool c = up ? (ah && !rh) : (rh && !ah);
        std::uint8_t f = v ? FlagV : 0;
        if (rh)
            f |= FlagN;
        if (rh != v)
            f |= FlagS;
        if (r == 0)
            f |= FlagZ;
        if (c)
            f |= FlagC;
        flags(logic | FlagC, f);
    };
    auto ioBit = [&](const Decoded& in, bool set) __attribute__((always_inline))
    {
        const std::uint8_t v = load(in.k, 2);
        writeMask_ = in.b; // the hooks see which bit SBI/CBI writes
        store(in.k, set ? (v | in.b) : (v & ~in.b), 2);
        writeMask_ = 0xFF;
    };
    // A skip instruction whose condition holds skips the next instruction, one word or two.
    std::uint16_t next = 0;
    int n = 1;
    auto skipIf = [&](bool skip) __attribute__((always_inline))
    {
        if (skip) {
            n = 1 + skipLength(next);
            next = (next + n - 1) & pcMask;
        }
    };

    while (cyc < limit) {
        Decoded in = table[pc];
        ++count;
        next = (pc + 1) & pcMask;
        n = 1;
    dispatch:
        switch (in.op) {
        case OpDecode:
            table[pc] = decode(pc);
            --count;
            continue;
        case OpNop: break;
        case OpTrap:
            // The instruction a run resumes at executes; any other time the run ends before it.
            if (pc != resumePc_ || cyc != resumeCycle_) {
                debugStop_ = {DebugStop::Breakpoint, pc};
                limit_ = limit = 0;
                next = pc;
                n = 0;
                --count;
                break;
            }
            in = decode(pc);
            goto dispatch;
        case OpIllegal: ++illegal_; break;
        case OpMovw:
            d[in.a] = d[in.b];
            d[in.a + 1] = d[in.b + 1];
            break;
        case OpAdd: add(in, 0); break;
        case OpAdc: add(in, sreg & FlagC); break;
        case OpSub: sub(in, d[in.b], true); break;
        case OpCp: sub(in, d[in.b], false); break;
        case OpSubi: sub(in, in.b, true); break;
        case OpCpi: sub(in, in.b, false); break;
        case OpSbc: subCarry(in, d[in.b], true); break;
        case OpCpc: subCarry(in, d[in.b], false); break;
        case OpSbci: subCarry(in, in.b, true); break;
        case OpCpse: skipIf(d[in.a] == d[in.b]); break;
        case OpAnd: logical(in, d[in.a] & d[in.b]); break;
        case OpAndi: logical(in, d[in.a] & in.b); break;
        case OpOr: logical(in, d[in.a] | d[in.b]); break;
        case OpOri: logical(in, d[in.a] | in.b); break;
        case OpEor: logical(in, d[in.a] ^ d[in.b]); break;
        case OpMov: d[in.a] = d[in.b]; break;
        case OpLdi: d[in.a] = in.b; break;
        case OpLddY:
            n = 2;
            d[in.a] = load(static_cast<std::uint16_t>(word(28) + in.b), n);
            break;
        case OpLddZ:
            n = 2;
            d[in.a] = load(static_cast<std::uint16_t>(word(30) + in.b), n);
            break;
        case OpStdY:
            n = 2;
            store(static_cast<std::uint16_t>(word(28) + in.b), d[in.a], n);
            break;
        case OpStdZ:
            n = 2;
            store(static_cast<std::uint16_t>(word(30) + in.b), d[in.a], n);
            break;
        case OpLds:
            n = 2;
            next = (next + 1) & pcMask;
            d[in.a] = load(in.k, n);
            break;
        case OpSts:
            n = 2;
            next = (next + 1) & pcMask;
            store(in.k, d[in.a], n);
            break;
        case OpLdX:
            n = 2;
            d[in.a] = load(word(26), n);
            break;
        case OpLdXInc:
            n = 2;
            loadInc(in, 26);
            break;
        case OpLdYInc:
            n = 2;
            loadInc(in, 28);
            break;
        case OpLdZInc:
            n = 2;
            loadInc(in, 30);
            break;
        case OpLdXDec:
            n = 2;
            loadDec(in, 26);
            break;
        case OpLdYDec:
            n = 2;
            loadDec(in, 28);
            break;
        case OpLdZDec:
            n = 2;
            loadDec(in, 30);
            break;
        case OpStXInc:
            n = 2;
            storeInc(in, 26);
            break;
        case OpStYInc:
            n = 2;
            storeInc(in, 28);
            break;
        case OpStZInc:
            n = 2;
            storeInc(in, 30);
            break;
        case OpStXDec:
            n = 2;
            storeDec(in, 26);
            break;
        case OpStYDec:
            n = 2;
            storeDec(in, 28);
            break;
        case OpStZDec:
            n = 2;
            storeDec(in, 30);
            break;
        case OpStX:
            n = 2;
            store(word(26), d[in.a], n);
            break;
        case OpLpm0:
            n = 3;
            lpm(0, false);
            break;
        case OpLpm:
            n = 3;
            lpm(in.a, false);
            break;
        case OpLpmInc:
            n = 3;
            lpm(in.a, true);
            break;
        case OpPush: {
            n = 2;
            const std::uint16_t s = sp();
            store(s, d[in.a], n);
            setSp(static_cast<std::uint16_t>(s - 1));
            break;
        }
        case OpPop: {
            n = 2;
            const auto s = static_cast<std::uint16_t>(sp() + 1);
            setSp(s);
            d[in.a] = load(s, n);
            break;
        }
        case OpCom: {
            const unsigned r = static_cast<std::uint8_t>(~d[in.a]);
            d[in.a] = static_cast<std::uint8_t>(r);
            flags(logic | FlagC, static_cast<std::uint8_t>(nzs(r, false) | FlagC));
            break;
        }
        case OpNeg: {
            const unsigned a = d[in.a];
            const unsigned r = 0u - a;
            d[in.a] = static_cast<std::uint8_t>(r);
            flags(arith, subFlags(0, a, r));
            break;
        }
        case OpSwap: d[in.a] = static_cast<std::uint8_t>((d[in.a] << 4) | (d[in.a] >> 4)); break;
        case OpInc: {
            const unsigned r = static_cast<std::uint8_t>(d[in.a] + 1);
            d[in.a] = static_cast<std::uint8_t>(r);
            flags(logic, nzs(r, r == 0x80));
            break;
        }
        case OpDec: {
            const unsigned r = static_cast<std::uint8_t>(d[in.a] - 1);
            d[in.a] = static_cast<std::uint8_t>(r);
            flags(logic, nzs(r, r == 0x7F));
            break;
        }
        case OpAsr: shiftRight(in, d[in.a] & 0x80u); break;
        case OpLsr: shiftRight(in, 0); break;
        case OpRor: shiftRight(in, (sreg & FlagC) ? 0x80u : 0u); break;
        case OpBset:
            sreg |= in.a;
            if (in.a == FlagI) {
                afterIEnable_ = true;
                limit = 0;
            }
            break;
        case OpBclr: sreg &= static_cast<std::uint8_t>(~in.a); break;
        case OpBst: flags(FlagT, (d[in.a] & in.b) ? FlagT : 0); break;
        case OpBld:
            if (sreg & FlagT)
                d[in.a] |= in.b;
            else
                d[in.a] &= static_cast<std::uint8_t>(~in.b);
            break;
        case OpIjmp:
            n = 2;
            next = word(30) & pcMask;
            break;
        case OpIcall:
            n = 3;
            pushPc(next);
            next = word(30) & pcMask;
            break;
        case OpRcall:
            n = 3;
            pushPc(next);
            next = in.k;
            break;
        case OpRet:
            n = 4;
            next = popPc();
            break;
        case OpReti:
            n = 4;
            next = popPc();
            sreg |= FlagI;
            afterIEnable_ = true;
            limit = 0;
            break;
        case OpSleep:
        case OpWdr:
        case OpSpm: {
            // These hooks run with the instruction done: they may put the CPU to sleep, halt it
            // (SPM) or restart it.
            pc = next;
            cyc += 1;
            call(1, [&] {
                if (in.op == OpSleep) {
                    if (d[McucrAddr] & McucrSe)
                        sleepInstruction();
                } else if (const auto& hook = in.op == OpSpm ? onSpm : onWdr) {
                    hook(*this);
                }
            });
            if (abandoned)
                return;
            continue;
        }
        case OpAdiw:
            n = 2;
            word16(in, true);
            break;
        case OpSbiw:
            n = 2;
            word16(in, false);
            break;
        case OpCbi:
            n = 2;
            ioBit(in, false);
            break;
        case OpSbi:
            n = 2;
            ioBit(in, true);
            break;
        case OpSbic: skipIf(!(load(in.k, 1) & in.b)); break;
        case OpSbis: skipIf(load(in.k, 1) & in.b); break;
        case OpSbrc: skipIf(!(d[in.a] & in.b)); break;
        case OpSbrs: skipIf(d[in.a] & in.b); break;
        case OpIn: d[in.a] = load(in.k, 1); break;
        case OpOut: store(in.k, d[in.a], 1); break;
        case OpRjmp:
            n = 2;
            next = in.k;
            break;
        case OpBrbs:
            if (sreg & in.a) {
                n = 2;
                next = in.k;
            }
            break;
        case OpBrbc:
            if (!(sreg & in.a)) {
                n = 2;
                next = in.k;
            }
            break;
        default: __builtin_unreachable(); // every operation has its case
        }
        pc = next;
        cyc += n;
    }
    if (abandoned)
        return;
    pc_ = pc;
    cycles_ = cyc;
    instructions_ += count;
    d[SregAddr] = sreg;
}

void Core::sleepInstruction()
{
    // MCUCR SM1:0: 00 idle, 01 ADC noise reduction, 10 power-down; 11 is reserved and taken
    // as idle.
    static constexpr SleepMode modes[4]
        = {SleepMode::Idle, SleepMode::AdcNoiseReduction, SleepMode::PowerDown, SleepMode::Idle};
    enterSleep(modes[(data_[McucrAddr] >> 3) & 3]);
    if (onSleep)
        onSleep(*this);
}

} // namespace korvalin::avr
