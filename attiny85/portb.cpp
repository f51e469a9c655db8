#include "attiny85/portb.h"

#include "attiny85/registers.h"

namespace korvalin::avr {

namespace {
constexpr std::uint8_t PudBit = reg::bit(reg::PUD);
constexpr std::uint8_t ResetPin = reg::bit(reg::PB5);
} // namespace

PortB::PortB(Core& core)
    : core_(core)
{
    core.addPeripheral(this);
    core.onRead(reg::PINB, [this](Core& c, std::uint16_t) { return pinbAt(c.now()); });
    // Writing 1 to a PINB bit toggles PORTB, whatever DDRB says; PINB itself is not stored.
    core.onWrite(reg::PINB, [this](Core& c, const IoWrite& w, std::uint8_t) {
        const std::uint8_t toggled = w.ones() & PinMask;
        if (toggled != 0) {
            c.data()[reg::PORTB] ^= toggled;
            update(writeTime());
        }
        return std::uint8_t {0};
    });
    const auto pinsChanged = [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store);
        update(writeTime());
        return store;
    };
    core.onWrite(reg::PORTB, pinsChanged);
    core.onWrite(reg::DDRB, pinsChanged);
    core.onWrite(reg::DIDR0, pinsChanged);
    core.onWrite(reg::MCUCR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        if ((w.value ^ w.old) & PudBit) {
            storeNow(c, w.addr, store);
            update(writeTime());
        }
        return store;
    });
}

void PortB::reset(Core& core)
{
    resetIsIo_ = resetPinDisabled && resetPinDisabled();
    update(core.now());
}

void PortB::setInput(int pin, bool high, Picos t)
{
    if (pin < 0 || pin >= Pins)
        return;
    const auto mask = reg::bit(pin);
    external_ = high ? (external_ | mask) : (external_ & ~mask);
    update(t);
}

void PortB::update(Picos t)
{
    // The board may answer a drive change with a new input level, and listeners may change
    // overrides: such calls from inside are run after the pass under way, not within it.
    if (updating_) {
        againAt_ = t;
        again_ = true;
        return;
    }
    // A faster clock (Timer1 on the PLL) may have edges earlier in this cycle than a register
    // write, which takes effect at its end: they go out first, so that every listener hears
    // the pins in time order.
    core_.fireEventsBefore(t);
    updating_ = true;
    recompute(t);
    while (again_) {
        again_ = false;
        recompute(againAt_);
    }
    updating_ = false;
}

void PortB::recompute(Picos t)
{
    const std::uint8_t* d = core_.data();
    std::uint8_t port = d[reg::PORTB] & PinMask;
    OutputOverride over;
    for (const auto& source : overrides_) {
        const OutputOverride o = source();
        over.enable |= o.enable;
        over.value |= o.value & o.enable;
        over.openDrain |= o.openDrain & o.enable;
        over.direction |= o.direction & o.enable;
    }
    const std::uint8_t ddr = (d[reg::DDRB] | over.direction) & PinMask;
    const bool pud = d[reg::MCUCR] & PudBit;
    const std::uint8_t out = static_cast<std::uint8_t>((port & ~over.enable) | over.value);

    // Each pin's drive as masks, driven high, driven low and pulled up (the rest float), so that
    // only the pins that changed are looked at one by one.
    std::uint8_t high = ddr & out & ~over.openDrain;
    std::uint8_t low = ddr & ~out;
    // Open-drain pins (the USI's two-wire mode) have no pull-up whatever PORTB says.
    std::uint8_t pullUp = pud ? 0 : static_cast<std::uint8_t>(~ddr & port & ~over.openDrain);
    if (!resetIsIo_) { // RESET keeps its pull-up whatever PORTB and DDRB say
        high &= static_cast<std::uint8_t>(~ResetPin);
        low &= static_cast<std::uint8_t>(~ResetPin);
        pullUp |= ResetPin;
    }
    const auto levels = static_cast<std::uint8_t>((high | (~low & external_)) & PinMask);
    std::uint8_t changed = (high ^ high_) | (low ^ low_) | (pullUp ^ pullUp_);
    high_ = high;
    low_ = low;
    pullUp_ = pullUp;
    for (int pin = 0; changed != 0; ++pin, changed >>= 1) {
        if (!(changed & 1))
            continue;
        const auto mask = reg::bit(pin);
        const PinDrive drive = (high & mask) ? PinDrive::High
            : (low & mask)                   ? PinDrive::Low
            : (pullUp & mask)                ? PinDrive::PullUp
                                             : PinDrive::Floating;
        drives_[static_cast<std::size_t>(pin)] = drive;
        if (onDrive)
            onDrive(pin, drive, t);
    }
    // A disabled digital input buffer reads 0, as does RESET while it is the reset pin.
    std::uint8_t disabled = d[reg::DIDR0] & PinMask;
    if (!resetIsIo_)
        disabled |= ResetPin;
    setInputs(static_cast<std::uint8_t>(levels & ~disabled), t);
}

void PortB::setInputs(std::uint8_t inputs, Picos t)
{
    const std::uint8_t changed = inputs ^ inputs_;
    if (changed == 0)
        return;
    // Changes arrive in time order but for a register write (end of its cycle) followed by an
    // input set at the same engine time; keep the history sorted.
    if (historyCount_ == HistoryLength) {
        before_ = history_[0].inputs;
        for (std::size_t i = 1; i < HistoryLength; ++i)
            history_[i - 1] = history_[i];
        --historyCount_;
    }
    std::size_t i = historyCount_;
    while (i > 0 && history_[i - 1].at > t) {
        history_[i] = history_[i - 1];
        --i;
    }
    history_[i] = {t, inputs};
    ++historyCount_;
    inputs_ = inputs;
    for (const auto& l : listeners_)
        l(changed, inputs, t);
}

std::uint8_t PortB::pinbAt(Picos cycleStart) const
{
    // The synchronizer's latch is transparent while the clock is high and its flip-flop loads
    // on the rising edge: PINB in a cycle shows the pins as they were half a cycle before it
    // began, so a change shows ½ to 1½ cycles after it happened.
    const Picos sample = cycleStart - core_.cyclePicos() / 2;
    std::uint8_t value = before_;
    for (std::size_t i = 0; i < historyCount_ && history_[i].at <= sample; ++i)
        value = history_[i].inputs;
    return value;
}

Cycle PortB::visibleCycle(Picos t) const
{
    return core_.cycleAt(t + core_.cyclePicos() / 2);
}

} // namespace korvalin::avr
