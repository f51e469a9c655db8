#include "attiny85/attiny85.h"

#include "attiny85/adc.h"
#include "attiny85/comparator.h"
#include "attiny85/eeprom.h"
#include "attiny85/extint.h"
#include "attiny85/portb.h"
#include "attiny85/system.h"
#include "attiny85/timer0.h"
#include "attiny85/timer1.h"
#include "attiny85/timerflags.h"
#include "attiny85/usi.h"
#include "attiny85/watchdog.h"

namespace korvalin::avr {

// The chip's peripherals. Each engineer's parts and their wiring stay inside the block marked
// with their names, so that merges stay trivial.
struct Attiny85::Parts {
    // --- system: clock, reset, MCUSR, sleep, OSCCAL, SPM ---
    System system;
    explicit Parts(Attiny85& chip)
        : system(chip.core(), chip.flash(), chip.fuses())
        , adc(chip.core())
        , comparator(chip.core())
        , watchdog(chip.core())
        , eeprom(chip.core(), chip.eeprom())
    {
    }
    // --- end system ---

    // --- port B, pin change, INT0, Timer0, Timer1, USI ---
    struct Io {
        PortB portb;
        ExtInt extint;
        TimerFlags timerFlags;
        Timer0 timer0;
        Timer1 timer1;
        Usi usi;
        explicit Io(Core& core)
            : portb(core)
            , extint(core, portb)
            , timerFlags(core)
            , timer0(core, portb, timerFlags)
            , timer1(core, portb, timerFlags)
            , usi(core, portb)
        {
        }
    };
    std::unique_ptr<Io> io; // made in the wiring below, with the core
    // --- end port B, pin change, INT0, Timer0, Timer1, USI ---

    // --- ADC, analog comparator, watchdog, EEPROM ---
    Adc adc;
    Comparator comparator;
    Watchdog watchdog;
    Eeprom eeprom;
    // --- end ADC, analog comparator, watchdog, EEPROM ---
};

Attiny85::Attiny85()
    : core_(std::make_unique<Core>(flash_))
    , parts_(std::make_unique<Parts>(*this))
{
    flash_.fill(0xFF);
    eeprom_.fill(0xFF);
    // --- system wiring ---
    parts_->system.onFlashWrite = [this](int address) {
        if (onFlashWrite)
            onFlashWrite(address);
    };
    // --- end system wiring ---

    // --- port B, pin change, INT0, Timer0, Timer1, USI wiring ---
    parts_->io = std::make_unique<Parts::Io>(*core_);
    Parts::Io& io = *parts_->io;
    io.portb.resetPinDisabled = [this] { return parts_->system.resetDisabled(); };
    io.portb.onDrive = [this](int pin, PinDrive drive, Picos t) {
        if (onPinChange)
            onPinChange(pin, drive, t);
    };
    io.timer0.usiClock = [&usi = io.usi](Picos t) { usi.timer0Compare(t); };
    io.timer1.pllIsSystemClock = [this] { return (fuses_.low & 0x0D) == 0x01; }; // CKSEL 0001, 0011
    // --- end port B, pin change, INT0, Timer0, Timer1, USI wiring ---

    // --- ADC, analog comparator, watchdog, EEPROM wiring ---
    Parts& p = *parts_;
    p.adc.pinVolts = [this](int pin, Picos t) { return analogInput ? analogInput(pin, t) : 0.0; };
    p.adc.supplyVolts = [this] { return vcc; };
    p.adc.sensorCelsius = [this] { return temperature; };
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
    p.watchdog.alwaysOn = [this] { return !(fuses_.high & 0x10); }; // WDTON programmed
    p.watchdog.onReset = [this] { parts_->system.resetFrom(Wdrf); };
    core_->onWdr = [this](Core& c) { parts_->watchdog.restart(c); };
    p.eeprom.onWrite = [this](int address) {
        if (onEepromWrite)
            onEepromWrite(address);
    };
    // --- end ADC, analog comparator, watchdog, EEPROM wiring ---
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
    parts_->comparator.inputsChanged(*core_);
}

// --- port B pins ---
void Attiny85::setPinInput(int pin, bool high)
{
    if (pin < 0 || pin >= PortB::Pins)
        return;
    PortB& port = parts_->io->portb;
    port.setInput(pin, high, core_->now());
    if (pin == 5 && !parts_->system.resetDisabled())
        setResetPin(high);
}

PinDrive Attiny85::pinDrive(int pin) const
{
    if (pin < 0 || pin >= PortB::Pins)
        return PinDrive::Floating;
    return parts_->io->portb.drive(pin);
}
// --- end port B pins ---

} // namespace korvalin::avr
