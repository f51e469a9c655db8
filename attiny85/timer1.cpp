#include "attiny85/timer1.h"

#include "attiny85/registers.h"
#include "attiny85/ticks.h"
#include "attiny85/timerflags.h"

#include <algorithm>
#include <limits>

namespace korvalin::avr {

namespace {
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
using reg::bit;
constexpr std::uint8_t Ctc1 = bit(reg::CTC1), Pwm1a = bit(reg::PWM1A);
constexpr std::uint8_t Tsm = bit(reg::TSM), Pwm1b = bit(reg::PWM1B), Foc1b = bit(reg::FOC1B), Foc1a = bit(reg::FOC1A),
                       Psr1 = bit(reg::PSR1);
constexpr std::uint8_t Lsm = bit(reg::LSM), Pcke = bit(reg::PCKE), Plle = bit(reg::PLLE), Plock = bit(reg::PLOCK);
constexpr std::int64_t PrescalerLength = 16384;

// What a compare match does to an output outside PWM mode (COM1x = 01 toggle, 10 clear, 11 set).
void compareAction(bool& oc, int com)
{
    if (com == 1)
        oc = !oc;
    else if (com >= 2)
        oc = com == 3;
}
} // namespace

Timer1::Timer1(Core& core, PortB& port, TimerFlags& flags)
    : core_(core)
    , port_(port)
    , flags_(flags)
{
    core.addPeripheral(this);
    port.addOverride([this] { return outputs(); });
    // A cleared flag makes the next match that sets it an event again.
    flags.onCleared = [this] {
        settle();
        reschedule();
    };
    core.onRead(reg::TCNT1, [this](Core& c, std::uint16_t) {
        advanceTo(c.now());
        return value_;
    });
    core.onWrite(reg::TCNT1, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        advanceTo(c.now());
        // A written value equal to OCR1x raises no compare match.
        value_ = w.value;
        at_ = c.now() + c.cyclePicos();
        blocked_ = true;
        reschedule();
        return store;
    });
    core.onWrite(reg::TCCR1, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        settle(); // with the old settings, still in place
        storeNow(c, w.addr, store);
        if (!pwmA())
            ocrA_ = c.data()[reg::OCR1A];
        reschedule();
        port_.update(port_.writeTime());
        return store;
    });
    core.onWrite(reg::GTCCR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        constexpr std::uint8_t Mine = 0x7E; // bits 6..1; TSM and PSR0 are Timer/Counter0's
        const std::uint8_t value = w.value;
        std::uint8_t* d = c.data();
        const std::uint16_t addr = w.addr;
        settle();
        const bool tsm = value & Tsm;
        // FOC1x and PSR1 are strobes; TSM keeps PSR1 (the prescaler's reset) asserted.
        const auto mine = static_cast<std::uint8_t>(value & (Pwm1b | 0x30 | (tsm ? Psr1 : 0)));
        d[addr] = static_cast<std::uint8_t>((d[addr] & ~Mine) | mine);
        if (!pwmB())
            ocrB_ = d[reg::OCR1B];
        if (value & Psr1)
            psBase_ = c.now();
        const bool held = tsm && (value & Psr1);
        if (held != held_) {
            held_ = held;
            if (!held)
                psBase_ = c.now();
        }
        const std::uint8_t t = d[reg::TCCR1];
        if ((value & Foc1a) && !pwmA()) {
            compareAction(oc1a_, (t >> 4) & 3);
            ocChanged(0, port_.writeTime());
        }
        if ((value & Foc1b) && !pwmB()) {
            compareAction(oc1b_, (d[addr] >> 4) & 3);
            ocChanged(1, port_.writeTime());
        }
        reschedule();
        port_.update(port_.writeTime());
        return static_cast<std::uint8_t>((store & ~Mine) | mine);
    });
    const auto ocr = [this](Core& c, const IoWrite& w, std::uint8_t store) {
        settle();
        storeNow(c, w.addr, store);
        // In PWM mode OCR1A/OCR1B are latched when the counter reaches OCR1C, against glitches.
        if (w.addr == reg::OCR1A && !pwmA())
            ocrA_ = store;
        if (w.addr == reg::OCR1B && !pwmB())
            ocrB_ = store;
        reschedule();
        return store;
    };
    core.onWrite(reg::OCR1A, ocr);
    core.onWrite(reg::OCR1B, ocr);
    core.onWrite(reg::OCR1C, ocr);
    core.onWrite(reg::PLLCSR, [this](Core& c, const IoWrite& w, std::uint8_t) {
        const std::uint8_t value = w.value, old = w.old;
        settle();
        const Picos oldSource = sourcePicos();
        const bool system = pllIsSystemClock && pllIsSystemClock();
        std::uint8_t v = value & (Lsm | Pcke | Plle);
        if (system)
            v = static_cast<std::uint8_t>((v | Plle | Plock) & ~Lsm);
        else if (!(v & Plle)) {
            v &= static_cast<std::uint8_t>(~Pcke); // PCKE needs the PLL enabled
            c.cancel(lockEvent_);
        } else if (old & Plle) {
            v |= old & Plock;
        } else {
            c.schedule(lockEvent_, c.now() + PllLockPicos);
        }
        storeNow(c, w.addr, v);
        rebase(oldSource);
        reschedule();
        return v;
    });
}

void Timer1::reset(Core& core)
{
    core.cancel(tickEvent_);
    core.cancel(lockEvent_);
    nextTick_ = -1;
    value_ = 0;
    at_ = core.now();
    blocked_ = false;
    ocrA_ = ocrB_ = 0;
    oc1a_ = oc1b_ = false;
    pairs_ = {};
    core.cancel(deadTimeA_);
    core.cancel(deadTimeB_);
    psBase_ = core.now();
    sleeping_ = sleepFrozen_ = shutDown_ = false;
    held_ = false;
    if (pllIsSystemClock && pllIsSystemClock())
        core.data()[reg::PLLCSR] = Plle | Plock;
    sourcePs_ = sourcePicos();
}

void Timer1::locked(Picos)
{
    core_.data()[reg::PLLCSR] |= Plock;
}

bool Timer1::pwmA() const
{
    return core_.data()[reg::TCCR1] & Pwm1a;
}
bool Timer1::pwmB() const
{
    return core_.data()[reg::GTCCR] & Pwm1b;
}

int Timer1::top() const
{
    const std::uint8_t* d = core_.data();
    return (pwmA() || pwmB() || (d[reg::TCCR1] & Ctc1)) ? d[reg::OCR1C] : 0xFF;
}

Picos Timer1::sourcePicos() const
{
    const std::uint8_t pll = core_.data()[reg::PLLCSR];
    if ((pll & Pcke) && (pll & Plle))
        return (pll & Lsm) ? 2 * PckPicos : PckPicos;
    return core_.cyclePicos();
}

Picos Timer1::tickDivider() const
{
    const int cs = core_.data()[reg::TCCR1] & 0x0F;
    if (cs == 0 || held_ || sleeping_)
        return 0;
    return sourcePs_ << (cs - 1);
}

// The counter runs 0..TOP (OCR1C in CTC and PWM modes) and wraps; above TOP it runs to 0xFF first.
std::uint8_t Timer1::valueAfter(std::int64_t n) const
{
    const int t = top();
    if (value_ > t) {
        const std::int64_t toZero = 0x100 - value_;
        if (n < toZero)
            return static_cast<std::uint8_t>(value_ + n);
        return static_cast<std::uint8_t>((n - toZero) % (t + 1));
    }
    const std::int64_t v = value_ + n;
    if (v <= t)
        return static_cast<std::uint8_t>(v);
    if (v <= 2 * t + 1) // one wrap, the common case at a compare match
        return static_cast<std::uint8_t>(v - (t + 1));
    return static_cast<std::uint8_t>(v % (t + 1));
}

// Ticks until the counter becomes x.
std::int64_t Timer1::ticksToArrive(int x) const
{
    const int t = top();
    if (value_ > t) {
        if (x > value_)
            return x - value_;
        return x <= t ? (0x100 - value_) + x : Never;
    }
    if (x > t)
        return Never;
    const int d = x - value_; // both within 0..TOP
    return d > 0 ? d : d + t + 1;
}

void Timer1::advanceTo(Picos t)
{
    while (core_.scheduled(tickEvent_) && nextTick_ <= t) {
        core_.cancel(tickEvent_);
        fireTick(nextTick_);
    }
    if (t <= at_)
        return;
    const std::int64_t n = ticks::between(psBase_, tickDivider(), at_, t);
    if (n > 0) {
        value_ = valueAfter(n);
        blocked_ = false;
        skipped_ -= n;
    }
    at_ = t;
}

void Timer1::settle()
{
    advanceTo(core_.now());
}

void Timer1::fireTick(Picos t)
{
    nextTick_ = -1;
    const std::int64_t n = skipped_; // the ticks in (at_, t), as reschedule() counted them
    if (n > 0) {
        value_ = valueAfter(n);
        blocked_ = false;
    }
    at_ = t;
    tick(t);
    reschedule();
}

void Timer1::tick(Picos t)
{
    std::uint8_t* d = core_.data();
    const std::uint8_t a = value_;
    const int tp = top();
    const std::uint8_t next = valueAfter(1);
    const bool wrap = next == 0 && (a == tp || a == 0xFF);
    const bool matchA = !blocked_ && next == ocrA_;
    const bool matchB = !blocked_ && next == ocrB_;
    const int comA = (d[reg::TCCR1] >> 4) & 3;
    const int comB = (d[reg::GTCCR] >> 4) & 3;
    std::uint8_t set = 0;

    // PWM: the output is set at $00 and cleared on the match (COM 11 the other way round); a
    // match at $00 wins (OCR1x = 0: always low) and OCR1x >= OCR1C never clears (always high).
    const auto pwmStep = [&](bool& oc, int com, std::uint8_t ocr, bool match) {
        if (com == 0)
            return;
        if (wrap)
            oc = com != 3;
        if (match && ocr < tp)
            oc = com == 3;
    };
    if (matchA)
        set |= TimerFlags::Ocf1a;
    if (matchB)
        set |= TimerFlags::Ocf1b;
    const bool wasA = oc1a_, wasB = oc1b_;
    if (pwmA())
        pwmStep(oc1a_, comA, ocrA_, matchA);
    else if (matchA)
        compareAction(oc1a_, comA);
    if (pwmB())
        pwmStep(oc1b_, comB, ocrB_, matchB);
    else if (matchB)
        compareAction(oc1b_, comB);
    if (oc1a_ != wasA)
        ocChanged(0, t);
    if (oc1b_ != wasB)
        ocChanged(1, t);
    const bool pwm = pwmA() || pwmB();
    if (pwm ? wrap : (a == 0xFF && next == 0))
        set |= TimerFlags::Tov1;
    if (next == tp && pwm) { // the counter reaches OCR1C: written OCR1A/OCR1B latch
        if (pwmA())
            ocrA_ = d[reg::OCR1A];
        if (pwmB())
            ocrB_ = d[reg::OCR1B];
    }
    value_ = next;
    blocked_ = false;
    if (set)
        flags_.set(set);
}

void Timer1::reschedule()
{
    nextTick_ = -1;
    const Picos d = tickDivider();
    if (d == 0) {
        core_.cancel(tickEvent_);
        return;
    }
    // Only a tick that shows something is an event: a compare match that drives its output or
    // sets a flag not yet set, the wrap where PWM sets its outputs or TOV1 rises, OCR1C where PWM
    // latches a new OCR1x. The other ticks pass lazily (advanceTo), so a timer whose flags are
    // set and whose outputs are off costs nothing, and a toggling output one event per edge.
    const std::uint8_t* r = core_.data();
    const int comA = (r[reg::TCCR1] >> 4) & 3;
    const int comB = (r[reg::GTCCR] >> 4) & 3;
    const bool pa = pwmA(), pb = pwmB();
    const int tp = top();
    std::int64_t n = Never;
    if (comA || !flags_.isSet(TimerFlags::Ocf1a))
        n = std::min(n, ticksToArrive(ocrA_));
    if (comB || !flags_.isSet(TimerFlags::Ocf1b))
        n = std::min(n, ticksToArrive(ocrB_));
    // Outside PWM, TOV1 rises only where the counter passes 0xFF.
    const bool overflows = pa || pb || tp == 0xFF || value_ > tp;
    if ((pa && comA) || (pb && comB) || (overflows && !flags_.isSet(TimerFlags::Tov1)))
        n = std::min(n, ticksToArrive(0));
    if ((pa && r[reg::OCR1A] != ocrA_) || (pb && r[reg::OCR1B] != ocrB_))
        n = std::min(n, ticksToArrive(tp));
    if (n == Never) {
        core_.cancel(tickEvent_);
        return;
    }
    nextTick_ = ticks::nthAfter(psBase_, d, at_, n);
    skipped_ = n - 1;
    core_.schedule(tickEvent_, nextTick_); // replaces the tick scheduled before
}

void Timer1::rebase(Picos oldSource)
{
    // The prescaler keeps its count across a change of its clock.
    const Picos now = core_.now();
    const std::int64_t count = ticks::floorDiv(now - psBase_, oldSource) % PrescalerLength;
    sourcePs_ = sourcePicos();
    psBase_ = now - count * sourcePs_;
}

void Timer1::clockChanged(Core&)
{
    settle();
    rebase(sourcePs_);
    reschedule();
}

void Timer1::sleepChanged(Core& core, SleepMode mode)
{
    settle();
    const bool async = (core.data()[reg::PLLCSR] & (Pcke | Plle)) == (Pcke | Plle);
    sleepFrozen_ = mode == SleepMode::PowerDown || (mode == SleepMode::AdcNoiseReduction && !async);
    freeze(sleepFrozen_ || shutDown_);
}

void Timer1::setShutDown(bool off)
{
    shutDown_ = off;
    settle();
    freeze(sleepFrozen_ || shutDown_);
}

void Timer1::freeze(bool frozen)
{
    Core& core = core_;
    if (frozen && !sleeping_)
        stoppedAt_ = core.now();
    else if (!frozen && sleeping_)
        psBase_ += core.now() - stoppedAt_;
    sleeping_ = frozen;
    reschedule();
}

void Timer1::ocChanged(int channel, Picos t)
{
    const std::uint8_t* d = core_.data();
    const bool oc = channel == 0 ? oc1a_ : oc1b_;
    const bool pwm = channel == 0 ? pwmA() : pwmB();
    const int com = ((channel == 0 ? d[reg::TCCR1] : d[reg::GTCCR]) >> 4) & 3;
    Pair& p = pairs_[static_cast<std::size_t>(channel)];
    Event& e = channel == 0 ? static_cast<Event&>(deadTimeA_) : static_cast<Event&>(deadTimeB_);
    core_.cancel(e);
    // The output turning off does so at once; the other turns on after its dead time, in steps
    // of the timer's clock (PCK or CK) divided by DTPS1, before the timer's own prescaler.
    if (oc)
        p.inverted = false;
    else
        p.direct = false;
    // DT1xH delays OC1x's rising edge, DT1xL that of ~OC1x (OC1x falling).
    const std::uint8_t dt = d[channel == 0 ? reg::DT1A : reg::DT1B];
    const int steps = (pwm && com == 1) ? (oc ? dt >> 4 : dt & 0x0F) : 0;
    if (steps == 0) {
        deadTimeOver(channel, t);
    } else {
        core_.schedule(e, t + steps * (sourcePs_ << (d[reg::DTPS1] & 3)));
        port_.update(t);
    }
}

void Timer1::deadTimeOver(int channel, Picos t)
{
    const bool oc = channel == 0 ? oc1a_ : oc1b_;
    Pair& p = pairs_[static_cast<std::size_t>(channel)];
    p.direct = oc;
    p.inverted = !oc;
    port_.update(t);
}

OutputOverride Timer1::outputs() const
{
    const std::uint8_t* d = core_.data();
    const int comA = (d[reg::TCCR1] >> 4) & 3;
    const int comB = (d[reg::GTCCR] >> 4) & 3;
    OutputOverride o;
    // OC1x, and in PWM mode with COM1x = 01 its complement ~OC1x.
    const auto channel = [&o](int com, bool pwm, const Pair& p, int pin, int invertedPin) {
        if (com == 0)
            return;
        o.enable |= reg::bit(pin);
        o.value |= p.direct ? reg::bit(pin) : 0;
        if (pwm && com == 1) {
            o.enable |= reg::bit(invertedPin);
            o.value |= p.inverted ? reg::bit(invertedPin) : 0;
        }
    };
    channel(comA, pwmA(), pairs_[0], 1, 0);
    channel(comB, pwmB(), pairs_[1], 4, 3);
    return o;
}

} // namespace korvalin::avr
