#include "attiny85/extint.h"

#include "attiny85/ioregs.h"
#include "attiny85/portb.h"

namespace korvalin::avr {

namespace {
constexpr std::uint8_t Int0Bit = io::bit(6); // GIMSK INT0, GIFR INTF0
constexpr std::uint8_t PcieBit = io::bit(5); // GIMSK PCIE, GIFR PCIF
constexpr std::uint8_t Int0Pin = io::bit(2);
constexpr std::uint8_t IscMask = 0x03;
} // namespace

ExtInt::ExtInt(Core& core, PortB& port)
    : core_(core)
    , port_(port)
{
    core.addPeripheral(this);
    core.setVectorOwner(io::Int0Vect, this);
    core.setVectorOwner(io::PcInt0Vect, this);
    port.addListener([this](std::uint8_t changed, std::uint8_t inputs, Picos t) { inputsChanged(changed, inputs, t); });
    core.onWrite(io::GIFR, [this](Core& c, std::uint16_t addr, std::uint8_t value, std::uint8_t old) {
        c.data()[addr] = static_cast<std::uint8_t>(old & ~io::writtenOnes(c, value) & (Int0Bit | PcieBit));
        updateInterrupts();
    });
    core.onWrite(io::GIMSK, [this](Core& c, std::uint16_t addr, std::uint8_t value, std::uint8_t) {
        c.data()[addr] = value & (Int0Bit | PcieBit);
        updateInterrupts();
    });
    core.onWrite(io::MCUCR, [this](Core& c, std::uint16_t, std::uint8_t value, std::uint8_t old) {
        if (((value ^ old) & IscMask) == 0)
            return;
        if (levelMode()) // INTF0 always reads 0 while INT0 senses the level
            c.data()[io::GIFR] &= static_cast<std::uint8_t>(~Int0Bit);
        updateInterrupts();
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
    return (core_.data()[io::MCUCR] & IscMask) == 0;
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
    if (changed & d[io::PCMSK] & PortB::PinMask) {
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
            const int isc = d[io::MCUCR] & IscMask;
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
    core.data()[io::GIFR] |= flag;
    updateInterrupts();
    const auto& notify = flag == Int0Bit ? onInt0Flag : onPinChangeFlag;
    if (notify)
        notify(t);
}

void ExtInt::updateInterrupts()
{
    const std::uint8_t* d = core_.data();
    const std::uint8_t enabled = d[io::GIMSK];
    const bool low = !(port_.inputs() & Int0Pin);
    const bool int0 = (enabled & Int0Bit) && (levelMode() ? low : (d[io::GIFR] & Int0Bit));
    // The core wakes for a raised interrupt: pin change and low level from every sleep mode;
    // INT0's edges are not seen without the I/O clock, so they cannot wake from the deep modes.
    core_.setInterrupt(io::Int0Vect, int0);
    core_.setInterrupt(io::PcInt0Vect, (enabled & PcieBit) && (d[io::GIFR] & PcieBit));
}

void ExtInt::sleepChanged(Core&, SleepMode)
{
    updateInterrupts();
}

void ExtInt::interruptServiced(Core& core, int vector)
{
    // The hardware clears an edge flag when its vector runs; the level condition stays.
    core.data()[io::GIFR] &= static_cast<std::uint8_t>(~(vector == io::Int0Vect ? Int0Bit : PcieBit));
    updateInterrupts();
}

} // namespace korvalin::avr
