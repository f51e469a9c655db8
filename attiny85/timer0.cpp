#include "attiny85/timer0.h"

#include "attiny85/registers.h"
#include "attiny85/ticks.h"
#include "attiny85/timerflags.h"

#include <algorithm>
#include <limits>

namespace korvalin::avr {

namespace {
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
using reg::bit;
constexpr std::uint8_t TsmBit = bit(reg::TSM), Psr0Bit = bit(reg::PSR0);
constexpr std::uint8_t Foc0a = bit(reg::FOC0A), Foc0b = bit(reg::FOC0B), Wgm02 = bit(reg::WGM02);
constexpr std::int64_t PrescalerLength = 1024;
constexpr std::uint8_t T0Pin = bit(reg::PB2);
} // namespace

Timer0::Timer0(Core& core, PortB& port, TimerFlags& flags)
    : core_(core)
    , port_(port)
    , flags_(flags)
{
    core.addPeripheral(this);
    port.addOverride([this] {
        const std::uint8_t a = core_.data()[reg::TCCR0A];
        const int comA = a >> 6, comB = (a >> 4) & 3;
        OutputOverride o;
        // COMx = 01 means "disconnected" in the PWM modes, but for OC0A with OCR0A as TOP.
        const bool aOn = comA > 1 || (comA == 1 && (!pwm() || (wgm() & 4)));
        const bool bOn = comB > 1 || (comB == 1 && !pwm());
        o.enable = static_cast<std::uint8_t>((aOn ? 0x01 : 0) | (bOn ? 0x02 : 0));
        o.value = static_cast<std::uint8_t>((ocA_ ? 0x01 : 0) | (ocB_ ? 0x02 : 0));
        return o;
    });
    port.addListener([this](std::uint8_t changed, std::uint8_t inputs, Picos t) { inputsChanged(changed, inputs, t); });

    core.onRead(reg::TCNT0, [this](Core& c, std::uint16_t) {
        advanceTo(c.now());
        return value_;
    });
    core.onWrite(reg::TCNT0, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        advanceTo(c.now());
        // The write wins over the count at the end of this cycle, and the next tick compares
        // nothing, so that writing OCR0x's value into TCNT0 raises no match.
        value_ = w.value;
        at_ = c.now() + c.cyclePicos();
        blocked_ = true;
        reschedule();
        return store;
    });
    const auto config = [this](Core& c, const IoWrite& w, std::uint8_t store) {
        // Settle the counter with the old settings (still in place) before they change.
        advanceTo(c.now());
        // The FOC0x strobes read 0; bits 3:2 of TCCR0A and 5:4 of TCCR0B are reserved.
        const bool b = w.addr == reg::TCCR0B;
        storeNow(c, w.addr, store & (b ? 0x0F : 0xF3));
        if (b)
            forceCompare(w.value & (Foc0a | Foc0b));
        configure();
        port_.update(port_.writeTime());
        return c.data()[w.addr];
    };
    core.onWrite(reg::TCCR0A, config);
    core.onWrite(reg::TCCR0B, config);
    const auto ocr = [this](Core& c, const IoWrite& w, std::uint8_t store) {
        if (pwm())
            return store; // double buffered: taken over at TOP or BOTTOM
        advanceTo(c.now());
        (w.addr == reg::OCR0A ? ocrA_ : ocrB_) = w.value;
        reschedule();
        return store;
    };
    core.onWrite(reg::OCR0A, ocr);
    core.onWrite(reg::OCR0B, ocr);
    core.onWrite(reg::GTCCR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        // Bits 7 (TSM) and 0 (PSR0) are this timer's, the others Timer/Counter1's.
        constexpr std::uint8_t Mine = TsmBit | Psr0Bit;
        const bool tsm = w.value & TsmBit;
        const bool psr = w.value & Psr0Bit;
        std::uint8_t* d = c.data();
        advanceTo(c.now());
        // TSM keeps PSR0 (and so the prescaler's reset) until it is cleared.
        const auto mine = static_cast<std::uint8_t>(w.value & (tsm ? Mine : TsmBit));
        d[w.addr] = static_cast<std::uint8_t>((d[w.addr] & ~Mine) | mine);
        if (psr)
            psBase_ = c.now();
        const bool held = tsm && psr;
        if (held != held_) {
            held_ = held;
            if (!held)
                psBase_ = c.now();
        }
        reschedule();
        return static_cast<std::uint8_t>((store & ~Mine) | mine);
    });
}

void Timer0::reset(Core& core)
{
    core.cancel(tickEvent_);
    core.cancel(externalEvent_);
    externalTicks_.clear();
    nextTick_ = -1;
    value_ = 0;
    up_ = true;
    at_ = core.now();
    blocked_ = false;
    ocrA_ = ocrB_ = 0;
    ocA_ = ocB_ = false;
    psBase_ = core.now();
    cyclePs_ = core.cyclePicos();
    sleeping_ = sleepFrozen_ = shutDown_ = false;
    held_ = false;
}

int Timer0::wgm() const
{
    const std::uint8_t* d = core_.data();
    return (d[reg::TCCR0A] & 3) | ((d[reg::TCCR0B] & Wgm02) ? 4 : 0);
}

int Timer0::clockSelect() const
{
    return core_.data()[reg::TCCR0B] & 7;
}
bool Timer0::phaseCorrect() const
{
    return wgm() == 1 || wgm() == 5;
}
bool Timer0::pwm() const
{
    return wgm() == 1 || wgm() == 3 || wgm() == 5 || wgm() == 7;
}
int Timer0::top() const
{
    return (wgm() == 2 || wgm() == 5 || wgm() == 7) ? ocrA_ : 0xFF;
}

Picos Timer0::tickDivider() const
{
    static constexpr int Dividers[] = {0, 1, 8, 64, 256, 1024};
    const int cs = clockSelect();
    if (cs == 0 || cs > 5 || sleeping_ || held_)
        return 0;
    return Dividers[cs] * cyclePs_;
}

std::int64_t Timer0::ticksBetween(Picos from, Picos to) const
{
    return ticks::between(psBase_, tickDivider(), from, to);
}

// The counter runs through a periodic sequence of positions: 0..TOP when counting up, and
// 0..TOP..1 in phase correct mode. Above TOP (OCR0A lowered under the count) it first runs up
// to 0xFF and wraps to 0.
std::uint8_t Timer0::valueAfter(std::int64_t n, bool& up) const
{
    const int t = top();
    const bool pc = phaseCorrect();
    const std::int64_t length = pc ? std::max(2 * t, 1) : t + 1;
    std::int64_t pos;
    if (value_ > t) {
        const std::int64_t toZero = 0x100 - value_;
        if (n < toZero) {
            up = true;
            return static_cast<std::uint8_t>(value_ + n);
        }
        pos = (n - toZero) % length;
    } else {
        const std::int64_t start = (pc && !up_ && value_ != 0) ? 2 * t - value_ : value_;
        pos = (start + n) % length;
    }
    if (!pc)
        return static_cast<std::uint8_t>(pos);
    up = pos < t;
    return static_cast<std::uint8_t>(pos <= t ? pos : 2 * t - pos);
}

// Ticks until the counter leaves value x (the tick whose compare sees x); Never if it does not.
std::int64_t Timer0::ticksToLeave(int x) const
{
    const int t = top();
    const bool pc = phaseCorrect();
    const std::int64_t length = pc ? std::max(2 * t, 1) : t + 1;
    if (x < 0 || x > 0xFF)
        return Never;
    if (value_ > t) {
        if (x >= value_)
            return x - value_ + 1;
        if (x > t)
            return Never;
        const std::int64_t toZero = 0x100 - value_;
        return toZero + x + 1; // first position of x after the wrap (up-counting)
    }
    if (x > t)
        return Never;
    const std::int64_t start = (pc && !up_ && value_ != 0) ? 2 * t - value_ : value_;
    std::int64_t best = ((x - start) % length + length) % length + 1;
    if (pc && x != 0 && x != t) {
        const std::int64_t down = 2 * t - x;
        best = std::min(best, ((down - start) % length + length) % length + 1);
    }
    return best;
}

void Timer0::advanceTo(Picos t)
{
    while (core_.scheduled(tickEvent_) && nextTick_ <= t) {
        core_.cancel(tickEvent_);
        fireTick(nextTick_);
    }
    if (t <= at_)
        return;
    const std::int64_t n = ticksBetween(at_, t);
    if (n > 0) {
        value_ = valueAfter(n, up_);
        blocked_ = false;
    }
    at_ = t;
}

void Timer0::fireTick(Picos t)
{
    nextTick_ = -1;
    // Uneventful ticks before this one.
    const std::int64_t n = ticksBetween(at_, t - 1);
    if (n > 0) {
        value_ = valueAfter(n, up_);
        blocked_ = false;
    }
    at_ = t;
    tick(t);
    reschedule();
}

void Timer0::fireExternal(Picos t)
{
    externalTicks_.pop_front();
    if (!externalTicks_.empty())
        core_.schedule(externalEvent_, externalTicks_.front());
    const int cs = clockSelect();
    if (cs < 6 || sleeping_ || held_)
        return;
    advanceTo(t);
    tick(t);
    at_ = t;
    reschedule();
}

void Timer0::inputsChanged(std::uint8_t changed, std::uint8_t inputs, Picos t)
{
    const int cs = clockSelect();
    if (!(changed & T0Pin) || cs < 6)
        return;
    const bool rising = inputs & T0Pin;
    if (rising != (cs == 7))
        return;
    // Synchronizer, then the edge detector: the count follows 2.5 to 3.5 cycles after the edge.
    const Picos when = core_.timeOfCycle(port_.visibleCycle(t) + 2);
    externalTicks_.push_back(when);
    if (externalTicks_.size() == 1)
        core_.schedule(externalEvent_, when);
}

void Timer0::compareOutput(bool& oc, int com, bool up) const
{
    const int w = wgm();
    if (!pwm()) {
        if (com == 1)
            oc = !oc;
        else if (com >= 2)
            oc = com == 3;
        return;
    }
    if (com == 1) {
        if (w & 4)
            oc = !oc;
        return;
    }
    if (com < 2)
        return;
    if (phaseCorrect()) // clear counting up, set counting down (inverted for COM 11)
        oc = (com == 2) != up;
    else // fast PWM: clear (COM 10) or set (COM 11) on the match
        oc = com == 3;
}

void Timer0::tick(Picos t)
{
    const std::uint8_t a = value_;
    const int w = wgm();
    const int tp = top();
    const bool pc = phaseCorrect();
    const bool leavingUp = a > tp || !pc || up_;
    bool up = up_;
    const std::uint8_t next = valueAfter(1, up);
    const std::uint8_t comA = core_.data()[reg::TCCR0A] >> 6;
    const std::uint8_t comB = (core_.data()[reg::TCCR0A] >> 4) & 3;

    std::uint8_t set = 0;
    const bool matchA = !blocked_ && a == ocrA_;
    const bool matchB = !blocked_ && a == ocrB_;
    if (matchA) {
        set |= TimerFlags::Ocf0a;
        compareOutput(ocA_, comA, leavingUp && !(pc && a == tp));
    }
    if (matchB) {
        set |= TimerFlags::Ocf0b;
        compareOutput(ocB_, comB, leavingUp && !(pc && a == tp));
    }
    bool overflow;
    if (pc) {
        overflow = next == 0 && a != 0;
        if (next == tp && a != tp) { // arriving at TOP: buffered OCR0x take effect
            ocrA_ = core_.data()[reg::OCR0A];
            ocrB_ = core_.data()[reg::OCR0B];
        }
    } else {
        const bool bottom = next == 0 && (a == tp || a == 0xFF);
        overflow = (w == 7) ? bottom : a == 0xFF;
        if (pwm() && bottom) {
            // BOTTOM sets (COM 10) or clears (COM 11) the output; on OCR0x = TOP it wins.
            if (comA >= 2)
                ocA_ = comA == 2;
            if (comB >= 2)
                ocB_ = comB == 2;
            ocrA_ = core_.data()[reg::OCR0A];
            ocrB_ = core_.data()[reg::OCR0B];
        }
    }
    if (overflow)
        set |= TimerFlags::Tov0;
    value_ = next;
    up_ = up;
    blocked_ = false;

    // The ADC triggers on a flag's rising edge: one still set from before starts nothing.
    const std::uint8_t rose = set & static_cast<std::uint8_t>(~core_.data()[reg::TIFR]);
    if (set)
        flags_.set(set);
    if ((matchA || matchB || pwm()) && (comA || comB))
        port_.update(t);
    if (matchA && usiClock)
        usiClock(t);
    if ((rose & TimerFlags::Ocf0a) && onCompareA)
        onCompareA(t);
    if ((rose & TimerFlags::Ocf0b) && onCompareB)
        onCompareB(t);
    if ((rose & TimerFlags::Tov0) && onOverflow)
        onOverflow(t);
}

void Timer0::reschedule()
{
    core_.cancel(tickEvent_);
    nextTick_ = -1;
    const Picos d = tickDivider();
    if (d == 0)
        return;
    std::int64_t n = std::min({ticksToLeave(ocrA_), ticksToLeave(ocrB_), ticksToLeave(top()), ticksToLeave(0xFF)});
    if (phaseCorrect())
        n = std::min({n, ticksToLeave(1), ticksToLeave(top() - 1)});
    if (n == Never)
        return;
    nextTick_ = ticks::nthAfter(psBase_, d, at_, n);
    core_.schedule(tickEvent_, nextTick_);
}

void Timer0::configure()
{
    if (!pwm()) {
        ocrA_ = core_.data()[reg::OCR0A];
        ocrB_ = core_.data()[reg::OCR0B];
    }
    reschedule();
}

void Timer0::forceCompare(std::uint8_t foc)
{
    if (pwm() || foc == 0)
        return;
    // A forced match acts on the outputs only: no flag, no clearing in CTC mode.
    const std::uint8_t a = core_.data()[reg::TCCR0A];
    if (foc & Foc0a)
        compareOutput(ocA_, a >> 6, true);
    if (foc & Foc0b)
        compareOutput(ocB_, (a >> 4) & 3, true);
}

void Timer0::clockChanged(Core& core)
{
    advanceTo(core.now());
    const std::int64_t count = ticks::floorDiv(core.now() - psBase_, cyclePs_) % PrescalerLength;
    cyclePs_ = core.cyclePicos();
    psBase_ = core.now() - count * cyclePs_;
    reschedule();
}

void Timer0::sleepChanged(Core&, SleepMode mode)
{
    sleepFrozen_ = mode == SleepMode::PowerDown || mode == SleepMode::AdcNoiseReduction;
    freezeChanged(sleepFrozen_ || shutDown_);
}

void Timer0::setShutDown(bool off)
{
    shutDown_ = off;
    freezeChanged(sleepFrozen_ || shutDown_);
}

void Timer0::freezeChanged(bool frozen)
{
    if (frozen == sleeping_)
        return;
    const Picos now = core_.now();
    advanceTo(now);
    if (frozen)
        stoppedAt_ = now;
    else
        psBase_ += now - stoppedAt_; // the prescaler stood still while the I/O clock was off
    sleeping_ = frozen;
    at_ = now;
    reschedule();
}

} // namespace korvalin::avr
