#include "attiny85/comparator.h"

#include "attiny85/adc.h"
#include "attiny85/ioregs.h"

namespace korvalin::avr {

namespace {

constexpr std::uint16_t AcsrAddr = IoBase + 0x08;

constexpr std::uint8_t Acd = 0x80;
constexpr std::uint8_t Acbg = 0x40;
constexpr std::uint8_t Aco = 0x20;
constexpr std::uint8_t Aci = 0x10;
constexpr std::uint8_t Acie = 0x08;
constexpr std::uint8_t Acis = 0x03;
constexpr std::uint8_t Acme = 0x40; // in ADCSRB

} // namespace

Comparator::Comparator(Core& core)
{
    core.addPeripheral(this);
    core.setVectorOwner(Vector, this);
    core.onWrite(
        AcsrAddr, [this](Core& c, std::uint16_t, std::uint8_t value, std::uint8_t old) { writeAcsr(c, value, old); });
    core.onRead(AcsrAddr, [this](Core& c, std::uint16_t) {
        look(c, true);
        return c.data()[AcsrAddr];
    });
    // These switch the negative input.
    for (const std::uint16_t addr : {Adc::AdcsrbAddr, Adc::AdcsraAddr, Adc::AdmuxAddr})
        core.onWrite(addr, [this](Core& c, std::uint16_t, std::uint8_t, std::uint8_t) { look(c, true); });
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
    core.data()[AcsrAddr] &= static_cast<std::uint8_t>(~Aci);
    updateInterrupt(core);
}

bool Comparator::compare(Core& core) const
{
    std::uint8_t* d = core.data();
    const Picos t = core.now();
    const auto volts = [&](int pin) { return pinVolts ? pinVolts(pin, t) : 0.0; };
    const double positive = (d[AcsrAddr] & Acbg) ? Adc::BandgapVolts : volts(0);
    const bool multiplexed = (d[Adc::AdcsrbAddr] & Acme) && !(d[Adc::AdcsraAddr] & Adc::Aden);
    const double negative = volts(multiplexed ? Adc::pinOfChannel(d[Adc::AdmuxAddr] & 0x03) : 1);
    return positive > negative;
}

void Comparator::writeAcsr(Core& core, std::uint8_t value, std::uint8_t old)
{
    std::uint8_t& acsr = core.data()[AcsrAddr];
    std::uint8_t next = value & (Acd | Acbg | Acie | Acis);
    // ACI is cleared by writing one; SBI and CBI on another bit leave it alone.
    if ((old & Aci) && !(io::writtenOnes(core, value) & Aci))
        next |= Aci;
    next |= old & Aco;
    acsr = next;
    // Switching the comparator on gives its output without an edge.
    look(core, !(old & Acd));
}

void Comparator::look(Core& core, bool flagEdges)
{
    std::uint8_t& acsr = core.data()[AcsrAddr];
    const bool out = !(acsr & Acd) && compare(core);
    const bool edge = out != output_;
    output_ = out;
    acsr = static_cast<std::uint8_t>(out ? acsr | Aco : acsr & ~Aco);
    if (edge && flagEdges && !(acsr & Acd)) {
        const int mode = acsr & Acis;
        // 0: either edge, 2: falling, 3: rising; 1 is reserved and flags nothing.
        if (mode == 0 || (mode == 2 && !out) || (mode == 3 && out)) {
            acsr |= Aci;
            if (onFlag)
                onFlag(core.now());
        }
    }
    updateInterrupt(core);
}

void Comparator::updateInterrupt(Core& core)
{
    // Of the sleep modes only idle lets the comparator's interrupt wake the CPU; in the others
    // the flag waits for another source to wake it.
    const std::uint8_t acsr = core.data()[AcsrAddr];
    const SleepMode mode = core.sleepMode();
    const bool heard = mode == SleepMode::Awake || mode == SleepMode::Idle;
    core.setInterrupt(Vector, heard && (acsr & Aci) && (acsr & Acie));
}

} // namespace korvalin::avr
