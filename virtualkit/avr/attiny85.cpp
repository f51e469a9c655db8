#include "virtualkit/avr/attiny85.h"

#include "virtualkit/avr/system.h"

namespace korvalin::avr {

// The chip's peripherals. Each engineer's parts and their wiring stay inside the block marked
// with their names, so that merges stay trivial.
struct Attiny85::Parts {
    // --- system: clock, reset, MCUSR, sleep, OSCCAL, SPM ---
    System system;
    explicit Parts(Attiny85& chip)
        : system(chip.core(), chip.flash(), chip.fuses())
    {
    }
    // --- end system ---

    // --- port B, pin change, INT0, Timer0, Timer1, USI ---
    // --- end port B, pin change, INT0, Timer0, Timer1, USI ---

    // --- ADC, analog comparator, watchdog, EEPROM ---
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
    // --- end port B, pin change, INT0, Timer0, Timer1, USI wiring ---

    // --- ADC, analog comparator, watchdog, EEPROM wiring ---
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

// --- port B pins ---
// Until port B exists, the pins float and inputs are ignored.
void Attiny85::setPinInput(int /*pin*/, bool /*high*/) { }

PinDrive Attiny85::pinDrive(int /*pin*/) const
{
    return PinDrive::Floating;
}
// --- end port B pins ---

} // namespace korvalin::avr
