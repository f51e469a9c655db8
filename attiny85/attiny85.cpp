/*
 * Assembles the chip from a core, its memories and the peripheral objects in `Parts`, then joins
 * them with callbacks. The constructor wires each peripheral's hooks to the public hooks, to
 * predicates on the latched fuses, to the ADC's auto-trigger sources, to the watchdog reset and to
 * power-reduction gating. It also marks the unmodelled addresses. Lambdas look up the public
 * fields and hooks when they are called, so the owner may set them after construction. The
 * remaining methods pass calls on to the system part, the core or port B.
 */
#include "attiny85/attiny85.h"

#include "attiny85/adc.h"
#include "attiny85/clockout.h"
#include "attiny85/comparator.h"
#include "attiny85/eeprom.h"
#include "attiny85/extint.h"
#include "attiny85/portb.h"
#include "attiny85/registers.h"
#include "attiny85/system.h"
#include "attiny85/timer0.h"
#include "attiny85/timer1.h"
#include "attiny85/timerflags.h"
#include "attiny85/usi.h"
#include "attiny85/watchdog.h"

#include <initializer_list>

namespace korvalin::avr {

// The chip's peripherals, grouped as the datasheet's chapters group them.
struct Attiny85::Parts {
    // Built first, from the chip's core, flash, fuses and lock bits.
    System system;
    explicit Parts(Attiny85& chip)
        : system(chip.core(), chip.flash(), chip.fuses(), chip.lockBits())
        , adc(chip.core())
        , comparator(chip.core())
        , watchdog(chip.core())
        , eeprom(chip.core(), chip.eeprom())
    {
    }

    // --- port B, pin change, INT0, Timer0, Timer1, USI ---
    struct Io {
        PortB portb;
        ExtInt extint;
        TimerFlags timerFlags;
        Timer0 timer0;
        Timer1 timer1;
        Usi usi;
        ClockOut clockOut;
        // `portb` is built first because every later member takes it, and `timerFlags` comes
        // before the two timers that share it.
        explicit Io(Core& core)
            : portb(core)
            , extint(core, portb)
            , timerFlags(core)
            , timer0(core, portb, timerFlags)
            , timer1(core, portb, timerFlags)
            , usi(core, portb)
            , clockOut(core, portb)
        {
        }
    };
    // Stays null from the construction of `Parts` until the Attiny85 constructor makes it.
    std::unique_ptr<Io> io; // made in the wiring below, with the core

    // --- ADC, analog comparator, watchdog, EEPROM ---
    Adc adc;
    Comparator comparator;
    Watchdog watchdog;
    Eeprom eeprom;
};

// This relies on declaration order: `flash_` exists before `core_` takes it, and `core_` exists
// before `Parts` asks for chip.core().
Attiny85::Attiny85()
    : core_(std::make_unique<Core>(flash_))
    , parts_(std::make_unique<Parts>(*this))
{
    // Every byte starts at 0xFF, the erased state.
    flash_.fill(0xFF);
    eeprom_.fill(0xFF);
    parts_->system.onFlashWrite = [this](int address) {
        if (onFlashWrite)
            onFlashWrite(address);
    };

    // --- port B, pin change, INT0, Timer0, Timer1, USI wiring ---
    parts_->io = std::make_unique<Parts::Io>(*core_);
    Parts::Io& io = *parts_->io;
    // The port asks the system part each time, so a new fuse latch at reset takes effect.
    io.portb.resetPinDisabled = [this] { return parts_->system.resetDisabled(); };
    io.portb.onDrive = [this](int pin, PinDrive drive, Picos t) {
        if (onPinChange)
            onPinChange(pin, drive, t);
    };
    // Timer0's compare match clocks the USI; the reference stays valid for as long as `io` lives.
    io.timer0.usiClock = [&usi = io.usi](Picos t) { usi.timer0Compare(t); };
    // A reference to the fuses the system latched, not to `fuses_`. The predicates below read them
    // at call time.
    const Fuses& latched = parts_->system.fuses();
    // Mask 0x0D keeps CKSEL bits 3, 2 and 0. For example, 0x03 & 0x0D is 0x01, so CKSEL 0011
    // counts, and so does 0001.
    io.timer1.pllIsSystemClock = [&latched] { return (latched.low & 0x0D) == 0x01; }; // CKSEL 0001, 0011
    // Clock output is on while the CKOUT bit is 0.
    io.clockOut.enabled = [&latched] { return !(latched.low & reg::bit(reg::CKOUT)); };
    parts_->system.onStarted = [&io] { io.clockOut.started(); };

    // --- ADC, analog comparator, watchdog, EEPROM wiring ---
    Parts& p = *parts_;
    // With no `analogInput` set, every pin reads 0 V. `vcc` and `temperature` are read at each
    // sample.
    p.adc.pinVolts = [this](int pin, Picos t) { return analogInput ? analogInput(pin, t) : 0.0; };
    p.adc.supplyVolts = [this] { return vcc; };
    p.adc.sensorCelsius = [this] { return temperature; };
    // The comparator gets its own copy of the same function.
    p.comparator.pinVolts = p.adc.pinVolts;
    // The ADC's auto-trigger sources: each fires when its flag rises.
    const auto trigger
        = [&adc = p.adc](Adc::Trigger source) { return [&adc, source](Picos t) { adc.autoTrigger(source, t); }; };
    p.comparator.onFlag = trigger(Adc::AnalogComparator);
    p.io->extint.onInt0Flag = trigger(Adc::ExternalInterrupt0);
    p.io->extint.onPinChangeFlag = trigger(Adc::PinChange);
    p.io->timer0.onCompareA = trigger(Adc::Timer0CompareA);
    p.io->timer0.onOverflow = trigger(Adc::Timer0Overflow);
    p.io->timer0.onCompareB = trigger(Adc::Timer0CompareB);
    // A WDTON bit of 0 forces the watchdog on.
    p.watchdog.alwaysOn = [&latched] { return !(latched.high & reg::bit(reg::WDTON)); };
    p.watchdog.onReset = [this] { parts_->system.resetFrom(Wdrf); };
    // The WDR instruction restarts the watchdog.
    core_->onWdr = [this](Core& c) { parts_->watchdog.restart(c); };
    p.eeprom.onWrite = [this](int address) {
        if (onEepromWrite)
            onEepromWrite(address);
    };

    // --- power reduction: a module shut down keeps its state, its registers are out of reach ---
    p.system.onPowerReduction = [this](std::uint8_t prr) {
        Parts& q = *parts_;
        Core& c = *core_;
        const auto gate = [&c](std::initializer_list<std::uint16_t> regs, bool off) {
            for (std::uint16_t a : regs)
                c.setGated(a, off);
        };
        const bool t1 = prr & reg::bit(reg::PRTIM1), t0 = prr & reg::bit(reg::PRTIM0);
        const bool usi = prr & reg::bit(reg::PRUSI), adc = prr & reg::bit(reg::PRADC);
        gate({reg::TCCR1, reg::TCNT1, reg::OCR1A, reg::OCR1B, reg::OCR1C, reg::DT1A, reg::DT1B, reg::DTPS1}, t1);
        gate({reg::TCCR0A, reg::TCCR0B, reg::TCNT0, reg::OCR0A, reg::OCR0B}, t0);
        gate({reg::USICR, reg::USISR, reg::USIDR, reg::USIBR}, usi);
        gate({reg::ADMUX, reg::ADCSRA, reg::ADCL, reg::ADCH}, adc);
        q.io->timer1.setShutDown(t1);
        q.io->timer0.setShutDown(t0);
        q.io->usi.setShutDown(usi);
        // The ADC also takes the core, because switching it off cancels a conversion under way.
        q.adc.setShutDown(c, adc);
    };

    // --- what the engine does not model: counted when the program touches it ---
    for (std::uint16_t a = IoBase; a < SramBase; ++a)
        if (!reg::name(a))
            core_->setUnmodelled(a);
    // DWDR has a name, but it is counted as unmodelled all the same.
    core_->setUnmodelled(reg::DWDR); // debugWIRE
    // The written value is stored unchanged; only writing a one to BODS or BODSE is noted.
    core_->onWrite(reg::MCUCR, [](Core& c, const IoWrite& w, std::uint8_t store) {
        // No brown-out detector: its sleep-time switch-off does nothing here.
        if (w.ones() & (reg::bit(reg::BODS) | reg::bit(reg::BODSE)))
            c.noteUnmodelled(w.addr);
        return store;
    });
}

Attiny85::Fuses Attiny85::latchedFuses() const
{
    return parts_->system.fuses();
}

Attiny85::~Attiny85() = default;

void Attiny85::powerOn()
{
    parts_->system.powerOn();
}

void Attiny85::setResetPin(bool high)
{
    parts_->system.setResetPin(high);
}

bool Attiny85::inReset() const
{
    return parts_->system.inReset();
}

void Attiny85::runUntil(Picos t)
{
    core_->runUntil(t);
}

double Attiny85::clockHz() const
{
    return parts_->system.clockHz();
}

void Attiny85::analogInputChanged()
{
    // Only the comparator is told; the ADC reads the voltage when it samples.
    parts_->comparator.inputsChanged(*core_);
}

// --- port B pins ---
void Attiny85::setPinInput(int pin, bool high)
{
    // Pins outside 0 to 5 are ignored.
    if (pin < 0 || pin >= PortB::Pins)
        return;
    PortB& port = parts_->io->portb;
    port.setInput(pin, high, core_->now());
    // While RSTDISBL is unprogrammed, PB5 is also the RESET pin: the port sees the level first,
    // then the reset logic.
    if (pin == 5 && !parts_->system.resetDisabled())
        setResetPin(high);
}

PinDrive Attiny85::pinDrive(int pin) const
{
    // Pins outside 0 to 5 read as floating.
    if (pin < 0 || pin >= PortB::Pins)
        return PinDrive::Floating;
    return parts_->io->portb.drive(pin);
}

} // namespace korvalin::avr
