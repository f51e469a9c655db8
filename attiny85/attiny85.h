#pragma once

#include "attiny85/core.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvalin::avr {

class PortB;

// How the chip holds one of its pins PB0..PB5.
enum class PinDrive : std::uint8_t {
    Floating, // input, nothing from the chip
    PullUp, // input with the ~35 kOhm pull-up
    Low, // output driving low
    High, // output driving high
};

// The whole ATtiny85: the core, its memories and every peripheral, driven by time.
//
// The outside (the board, a test) runs it to a point in time, gives it input levels and
// voltages, and hears of every change of what it drives. Inputs take effect at the engine's
// current time: run to t first, then change the input. Deterministic: the same program, fuses
// and inputs at the same times give the same cycle-exact results.
//
//     Attiny85 chip;
//     chip.flash() = program;
//     chip.onPinChange = [&](int pin, PinDrive d, Picos t) { ... };
//     chip.powerOn();
//     chip.runUntil(ms(10));
class Attiny85 {
public:
    struct Fuses {
        std::uint8_t low = 0x62; // CKDIV8, SUT 10, CKSEL 0010: internal 8 MHz / 8
        std::uint8_t high = 0xDF; // SPIEN
        std::uint8_t extended = 0xFF;
        bool operator==(const Fuses&) const = default;
    };
    static constexpr std::uint8_t CalibrationByte = 0x8A; // OSCCAL's reset value

    Attiny85();
    ~Attiny85();

    // Memories; the flash and EEPROM are the caller's to load and save.
    std::array<std::uint8_t, FlashBytes>& flash() { return flash_; }
    std::array<std::uint8_t, EepromBytes>& eeprom() { return eeprom_; }
    // The fuse bytes as programmed. The chip latches them at each reset: a change acts when the
    // chip next leaves reset (RESET rising, which ends a programmer's session, or powerOn()).
    Fuses& fuses() { return fuses_; }
    Fuses latchedFuses() const;
    // The lock byte (bits 1:0 LB2:LB1, 0 = programmed), read by LPM after SPMCSR's RFLB.
    std::uint8_t& lockBits() { return lockBits_; }
    Core& core() { return *core_; }

    // Power-on reset: clock from the fuses, start-up delay, then the program from address 0.
    void powerOn();
    // The RESET pin (PB5 while RSTDISBL is unprogrammed): low holds the chip in reset, the
    // rising edge starts it after the start-up delay (external reset, EXTRF in MCUSR).
    void setResetPin(bool high);
    bool inReset() const;

    // Run until engine time t (picoseconds since power-on).
    void runUntil(Picos t);
    Picos now() const { return core_->now(); }
    // The system clock as fuses and CLKPR give it, in Hz.
    double clockHz() const;
    bool sleeping() const { return core_->sleepMode() != SleepMode::Awake; }

    // --- pins ---
    // The level the outside puts on pin `pin` (0..5) where the chip does not drive it.
    void setPinInput(int pin, bool high);
    // Voltage on a pin, asked by the ADC and the comparator at the moment they sample it.
    std::function<double(int pin, Picos t)> analogInput;
    double vcc = 5.0;
    // A voltage that analogInput gives changed at now(): the analog comparator looks again
    // (the ADC samples when it converts and needs no word).
    void analogInputChanged();
    // What the ADC's temperature sensor measures, in degrees Celsius.
    double temperature = 25.0;
    // Every change of how the chip holds a pin, with the time it happens.
    std::function<void(int pin, PinDrive drive, Picos t)> onPinChange;
    PinDrive pinDrive(int pin) const;

    // Accesses by the program, since the last reset, to registers and bits the engine does not
    // model (reserved addresses, DWDR, BODS and BODSE in MCUCR; see docs/attiny85.md), and the
    // data address of the first of them (-1: none). Where they are, the simulation may differ
    // from the chip.
    std::int64_t unmodelledAccesses() const { return core_->unmodelledAccesses(); }
    int firstUnmodelledAddress() const { return core_->firstUnmodelledAddress(); }

    // Called when the program writes an EEPROM byte (so the owner can save the file).
    std::function<void(int address)> onEepromWrite;
    // Called when the program erases or writes a flash page by SPM (its first byte address).
    std::function<void(int address)> onFlashWrite;

private:
    std::array<std::uint8_t, FlashBytes> flash_ {};
    std::array<std::uint8_t, EepromBytes> eeprom_ {};
    Fuses fuses_;
    std::uint8_t lockBits_ = 0xFF;
    std::unique_ptr<Core> core_;
    // Peripherals are the implementation's; see the .cpp.
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace korvalin::avr
