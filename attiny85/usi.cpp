#include "attiny85/usi.h"

#include "attiny85/registers.h"

namespace korvalin::avr {

namespace {
using reg::bit;
constexpr std::uint8_t Usisif = bit(reg::USISIF), Usioif = bit(reg::USIOIF), Usipf = bit(reg::USIPF),
                       Usidc = bit(reg::USIDC);
constexpr std::uint8_t Usisie = bit(reg::USISIE), Usioie = bit(reg::USIOIE), Usiclk = bit(reg::USICLK),
                       Usitc = bit(reg::USITC);
constexpr std::uint8_t DataPin = bit(reg::PB0); // DI / SDA
constexpr std::uint8_t ClockPin = bit(reg::PB2); // USCK / SCL
} // namespace

Usi::Usi(Core& core, PortB& port)
    : core_(core)
    , port_(port)
{
    core.addPeripheral(this);
    port.addOverride([this] { return outputs(); });
    port.addListener([this](std::uint8_t changed, std::uint8_t inputs, Picos t) { inputsChanged(changed, inputs, t); });

    core.onWrite(reg::USIDR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store);
        if (latchOpen()) {
            latch_ = store & 0x80;
            port_.update(port_.writeTime());
        }
        return store;
    });
    core.onWrite(reg::USIBR, [](Core&, const IoWrite& w, std::uint8_t) { return w.old; }); // read-only
    core.onRead(reg::USISR, [this](Core& c, std::uint16_t addr) {
        std::uint8_t v = c.data()[addr];
        // USIDC: in two-wire mode, USIDR's MSB differs from what is on SDA.
        const bool twoWire = (c.data()[reg::USICR] >> 5) & 1;
        const bool msb = c.data()[reg::USIDR] & 0x80;
        const bool sda = port_.inputs() & DataPin;
        if (twoWire && msb != sda)
            v |= Usidc;
        return v;
    });
    core.onWrite(reg::USISR, [this](Core& c, const IoWrite& w, std::uint8_t) {
        const std::uint8_t cleared = w.ones() & (Usisif | Usioif | Usipf);
        const auto sr = storeNow(
            c, w.addr, static_cast<std::uint8_t>((w.old & (Usisif | Usioif | Usipf) & ~cleared) | (w.value & 0x0F)));
        if (cleared & Usisif)
            startHold_ = startSeen_ = false; // releases the start detector's hold of SCL
        updateInterrupts();
        port_.update(port_.writeTime());
        return sr;
    });
    core.onWrite(reg::USICR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        const std::uint8_t value = w.value;
        std::uint8_t* d = c.data();
        const auto cr = storeNow(c, w.addr, store & static_cast<std::uint8_t>(~(Usiclk | Usitc))); // strobes read 0
        const int cs = clockSource();
        // With an external clock USICLK no longer strobes: it selects USITC as the counter's
        // clock (it still reads 0).
        usitcCounts_ = cs >= 2 && (value & Usiclk);
        const bool strobe = w.ones() & Usiclk;
        if (cs == 0 && strobe) {
            // The software strobe shifts in DI as sampled the cycle before.
            shift(port_.pinbAt(c.now()) & DataPin);
            count();
        }
        if (w.ones() & Usitc) {
            d[reg::PORTB] ^= ClockPin;
            if (usitcCounts_)
                count(); // USITC clocks the counter; the pin edge still clocks USIDR
        }
        if (latchOpen())
            latch_ = d[reg::USIDR] & 0x80;
        updateInterrupts();
        port_.update(port_.writeTime());
        return cr;
    });
}

void Usi::reset(Core&)
{
    shutDown_ = false;
    latch_ = false;
    usitcCounts_ = false;
    startSeen_ = startHold_ = false;
    updateInterrupts();
}

int Usi::wireMode() const
{
    return (core_.data()[reg::USICR] >> 4) & 3;
}
int Usi::clockSource() const
{
    return (core_.data()[reg::USICR] >> 2) & 3;
}

// The latch is transparent for internal clocks, and for an external clock during the half
// period before the sampling edge, so that the output changes on the opposite edge.
bool Usi::latchOpen() const
{
    const int cs = clockSource();
    if (cs < 2)
        return true;
    const bool high = port_.inputs() & ClockPin;
    return cs == 2 ? !high : high;
}

void Usi::shift(bool in)
{
    std::uint8_t& dr = core_.data()[reg::USIDR];
    dr = static_cast<std::uint8_t>((dr << 1) | (in ? 1 : 0));
    if (latchOpen())
        latch_ = dr & 0x80;
}

void Usi::count()
{
    std::uint8_t* d = core_.data();
    const std::uint8_t sr = d[reg::USISR];
    const std::uint8_t n = (sr + 1) & 0x0F;
    d[reg::USISR] = static_cast<std::uint8_t>((sr & 0xF0) | n);
    if (n == 0) { // overflow: the transfer is complete
        d[reg::USISR] |= Usioif;
        d[reg::USIBR] = d[reg::USIDR];
        updateInterrupts();
    }
}

void Usi::timer0Compare(Picos t)
{
    if (clockSource() != 1 || shutDown_)
        return;
    shift(port_.inputs() & DataPin);
    count();
    port_.update(t);
}

void Usi::clockExternalEdge(bool rising, bool in)
{
    const int cs = clockSource();
    if (cs < 2)
        return;
    const bool sampling = (cs == 2) == rising;
    if (sampling)
        shift(in);
    else
        latch_ = core_.data()[reg::USIDR] & 0x80; // the latch opens: the new MSB goes out
    std::uint8_t* d = core_.data();
    if (!usitcCounts_) {
        count(); // the counter counts both edges
        if (wireMode() < 2) { // without two-wire mode any edge on USCK sets USISIF
            d[reg::USISR] |= Usisif;
            updateInterrupts();
        }
    }
}

void Usi::inputsChanged(std::uint8_t changed, std::uint8_t inputs, Picos t)
{
    if (!(changed & (DataPin | ClockPin)) || shutDown_)
        return;
    std::uint8_t* d = core_.data();
    const bool scl = inputs & ClockPin;
    bool update = false;
    if (changed & ClockPin) {
        clockExternalEdge(scl, inputs & DataPin);
        if (!scl && startSeen_) {
            startHold_ = true;
            startSeen_ = false;
        }
        update = true;
    }
    if ((changed & DataPin) && scl && wireMode() >= 2) {
        if (inputs & DataPin) {
            d[reg::USISR] |= Usipf; // stop condition
        } else {
            d[reg::USISR] |= Usisif; // start condition
            startSeen_ = true;
            updateInterrupts();
        }
        update = true;
    }
    if (update)
        port_.update(t);
}

void Usi::updateInterrupts()
{
    const std::uint8_t* d = core_.data();
    const std::uint8_t sr = d[reg::USISR], cr = d[reg::USICR];
    // The core wakes for a raised interrupt. The start condition wakes from every mode; the
    // overflow only from idle, so in the deeper modes it waits, flagged, for another wake-up.
    const SleepMode mode = core_.sleepMode();
    const bool overflowHeard = mode == SleepMode::Awake || mode == SleepMode::Idle;
    core_.setInterrupt(reg::USI_START_vect, (sr & Usisif) && (cr & Usisie));
    core_.setInterrupt(reg::USI_OVF_vect, overflowHeard && (sr & Usioif) && (cr & Usioie));
}

void Usi::sleepChanged(Core&, SleepMode)
{
    updateInterrupts();
}

OutputOverride Usi::outputs() const
{
    const std::uint8_t* d = core_.data();
    const int wm = wireMode();
    OutputOverride o;
    if (wm == 1) {
        o.enable = reg::bit(1); // DO
        o.value = latch_ ? reg::bit(1) : 0;
    } else if (wm >= 2) {
        const bool hold = startHold_ || (wm == 3 && (d[reg::USISR] & Usioif));
        o.enable = o.openDrain = DataPin | ClockPin;
        if ((d[reg::PORTB] & DataPin) && latch_)
            o.value |= DataPin;
        if ((d[reg::PORTB] & ClockPin) && !hold)
            o.value |= ClockPin;
    }
    return o;
}

} // namespace korvalin::avr
