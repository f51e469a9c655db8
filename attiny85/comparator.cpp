#include "attiny85/comparator.h"

#include "attiny85/adc.h"
#include "attiny85/registers.h"

namespace korvalin::avr {

namespace {

using reg::bit;
constexpr std::uint8_t Acd = bit(reg::ACD), Acbg = bit(reg::ACBG), Aco = bit(reg::ACO), Aci = bit(reg::ACI),
                       Acie = bit(reg::ACIE);
constexpr std::uint8_t Acis = 0x03; // ACIS1:0
constexpr std::uint8_t Acme = bit(reg::ACME); // in ADCSRB

} // namespace

Comparator::Comparator(Core& core)
{
    core.addPeripheral(this);
    core.setVectorOwner(Vector, this);
    core.onWrite(reg::ACSR, [this](Core& c, const IoWrite& w, std::uint8_t) { return writeAcsr(c, w); });
    core.onRead(reg::ACSR, [this](Core& c, std::uint16_t) {
        look(c, true);
        return c.data()[reg::ACSR];
    });
    // These switch the negative input.
    for (const std::uint16_t addr : {reg::ADCSRB, reg::ADCSRA, reg::ADMUX})
        core.onWrite(addr, [this](Core& c, const IoWrite& w, std::uint8_t store) {
            storeNow(c, w.addr, store);
            look(c, true);
            return store;
        });
}

void Comparator::reset(Core& core)
{
    // ACSR is 0 after reset: the comparator is on, and starts without an edge.
    look(core, false);
}

void Comparator::inputsChanged(Core& core)
{
    look(core, true);
}

void Comparator::interruptServiced(Core& core, int /*vector*/)
{
    core.data()[reg::ACSR] &= static_cast<std::uint8_t>(~Aci);
    updateInterrupt(core);
}

bool Comparator::compare(Core& core) const
{
    std::uint8_t* d = core.data();
    const Picos t = core.now();
    const auto volts = [&](int pin) { return pinVolts ? pinVolts(pin, t) : 0.0; };
    const double positive = (d[reg::ACSR] & Acbg) ? Adc::BandgapVolts : volts(0);
    // The ADC's multiplexer serves the comparator while the ADC is off and not shut down.
    const bool multiplexed
        = (d[reg::ADCSRB] & Acme) && !(d[reg::ADCSRA] & Adc::Aden) && !(d[reg::PRR] & bit(reg::PRADC));
    const double negative = volts(multiplexed ? Adc::pinOfChannel(d[reg::ADMUX] & 0x03) : 1);
    return positive > negative;
}

std::uint8_t Comparator::writeAcsr(Core& core, const IoWrite& w)
{
    const std::uint8_t old = w.old;
    std::uint8_t& acsr = core.data()[reg::ACSR];
    std::uint8_t next = w.value & (Acd | Acbg | Acie | Acis);
    // ACI is cleared by writing one; SBI and CBI on another bit leave it alone.
    if ((old & Aci) && !(w.ones() & Aci))
        next |= Aci;
    next |= old & Aco;
    acsr = next;
    // Switching the comparator on gives its output without an edge.
    look(core, !(old & Acd));
    return acsr;
}

void Comparator::look(Core& core, bool flagEdges)
{
    std::uint8_t& acsr = core.data()[reg::ACSR];
    const bool out = !(acsr & Acd) && compare(core);
    const bool edge = out != output_;
    output_ = out;
    acsr = static_cast<std::uint8_t>(out ? acsr | Aco : acsr & ~Aco);
    if (edge && flagEdges && !(acsr & Acd)) {
        const int mode = acsr & Acis;
        // 0: either edge, 2: falling, 3: rising; 1 is reserved and flags nothing.
        if (mode == 0 || (mode == 2 && !out) || (mode == 3 && out)) {
            const bool rose = !(acsr & Aci);
            acsr |= Aci;
            if (onFlag && rose)
                onFlag(core.now());
        }
    }
    updateInterrupt(core);
}

void Comparator::updateInterrupt(Core& core)
{
    // Of the sleep modes only idle lets the comparator's interrupt wake the CPU; in the others
    // the flag waits for another source to wake it.
    const std::uint8_t acsr = core.data()[reg::ACSR];
    const SleepMode mode = core.sleepMode();
    const bool heard = mode == SleepMode::Awake || mode == SleepMode::Idle;
    core.setInterrupt(Vector, heard && (acsr & Aci) && (acsr & Acie));
}

} // namespace korvalin::avr
