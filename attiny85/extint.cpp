#include "attiny85/extint.h"

#include "attiny85/portb.h"
#include "attiny85/registers.h"

namespace korvalin::avr {

namespace {
constexpr std::uint8_t Int0Bit = reg::bit(reg::INTF0); // GIMSK INT0, GIFR INTF0
constexpr std::uint8_t PcieBit = reg::bit(reg::PCIF); // GIMSK PCIE, GIFR PCIF
constexpr std::uint8_t Int0Pin = reg::bit(reg::PB2);
constexpr std::uint8_t IscMask = 0x03;
} // namespace

ExtInt::ExtInt(Core& core, PortB& port)
    : core_(core)
    , port_(port)
{
    core.addPeripheral(this);
    core.setVectorOwner(reg::INT0_vect, this);
    core.setVectorOwner(reg::PCINT0_vect, this);
    port.addListener([this](std::uint8_t changed, std::uint8_t inputs, Picos t) { inputsChanged(changed, inputs, t); });
    core.onWrite(reg::GIFR, [this](Core& c, const IoWrite& w, std::uint8_t) {
        storeNow(c, w.addr, static_cast<std::uint8_t>(w.old & ~w.ones() & (Int0Bit | PcieBit)));
        updateInterrupts();
        return c.data()[w.addr];
    });
    core.onWrite(reg::GIMSK, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store & (Int0Bit | PcieBit));
        updateInterrupts();
        return c.data()[w.addr];
    });
    core.onWrite(reg::MCUCR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        if (((w.value ^ w.old) & IscMask) == 0)
            return store;
        storeNow(c, w.addr, store);
        if (levelMode()) // INTF0 always reads 0 while INT0 senses the level
            c.data()[reg::GIFR] &= static_cast<std::uint8_t>(~Int0Bit);
        updateInterrupts();
        return store;
    });
}

void ExtInt::reset(Core& core)
{
    core.cancel(intf0_);
    core.cancel(pcif_);
    updateInterrupts();
}

bool ExtInt::levelMode() const
{
    return (core_.data()[reg::MCUCR] & IscMask) == 0;
}

// Edges are found by sampling with the I/O clock, which power-down and ADC noise reduction stop.
bool ExtInt::clockRunning() const
{
    const SleepMode m = core_.sleepMode();
    return m == SleepMode::Awake || m == SleepMode::Idle;
}

void ExtInt::inputsChanged(std::uint8_t changed, std::uint8_t inputs, Picos t)
{
    const std::uint8_t* d = core_.data();
    if (changed & d[reg::PCMSK] & PortB::PinMask) {
        if (clockRunning()) {
            // The change passes the port's synchronizer, then one more edge-detector stage.
            flagAt(pcif_, PcieBit, core_.timeOfCycle(port_.visibleCycle(t) + 1));
        } else {
            // Without a clock the pin change logic sets the flag asynchronously and wakes.
            setFlag(core_, PcieBit, t);
        }
    }
    if (changed & Int0Pin) {
        if (levelMode()) {
            updateInterrupts();
        } else if (clockRunning()) {
            const bool high = inputs & Int0Pin;
            const int isc = d[reg::MCUCR] & IscMask;
            if (isc == 1 || (isc == 2 && !high) || (isc == 3 && high))
                flagAt(intf0_, Int0Bit, core_.timeOfCycle(port_.visibleCycle(t)));
        }
    }
}

void ExtInt::setIntf0(Picos t)
{
    setFlag(core_, Int0Bit, t);
}
void ExtInt::setPcif(Picos t)
{
    setFlag(core_, PcieBit, t);
}

void ExtInt::flagAt(Event& e, std::uint8_t flag, Picos t)
{
    if (t <= core_.now()) {
        setFlag(core_, flag, t);
        return;
    }
    if (!core_.scheduled(e)) // one flag: a second change before it is set changes nothing
        core_.schedule(e, t);
}

void ExtInt::setFlag(Core& core, std::uint8_t flag, Picos t)
{
    if (flag == Int0Bit && levelMode())
        return;
    const bool rose = !(core.data()[reg::GIFR] & flag);
    core.data()[reg::GIFR] |= flag;
    updateInterrupts();
    const auto& notify = flag == Int0Bit ? onInt0Flag : onPinChangeFlag;
    if (notify && rose)
        notify(t);
}

void ExtInt::updateInterrupts()
{
    const std::uint8_t* d = core_.data();
    const std::uint8_t enabled = d[reg::GIMSK];
    const bool low = !(port_.inputs() & Int0Pin);
    const bool int0 = (enabled & Int0Bit) && (levelMode() ? low : (d[reg::GIFR] & Int0Bit));
    // The core wakes for a raised interrupt: pin change and low level from every sleep mode;
    // INT0's edges are not seen without the I/O clock, so they cannot wake from the deep modes.
    core_.setInterrupt(reg::INT0_vect, int0);
    core_.setInterrupt(reg::PCINT0_vect, (enabled & PcieBit) && (d[reg::GIFR] & PcieBit));
}

void ExtInt::sleepChanged(Core&, SleepMode)
{
    updateInterrupts();
}

void ExtInt::interruptServiced(Core& core, int vector)
{
    // The hardware clears an edge flag when its vector runs; the level condition stays.
    core.data()[reg::GIFR] &= static_cast<std::uint8_t>(~(vector == reg::INT0_vect ? Int0Bit : PcieBit));
    updateInterrupts();
}

} // namespace korvalin::avr
