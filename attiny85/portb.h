#pragma once

#include "attiny85/attiny85.h"
#include "attiny85/core.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvalin::avr {

// What a peripheral puts on the pins it takes over from PORTB (bit masks over PB0..PB5). The
// pin's DDRB bit must still be set for the value to reach it, but for the pins in `direction`
// (CLKO), which the override makes outputs. An open-drain pin drives low for 0 and lets go for
// 1, and its pull-up is off (the USI's SDA and SCL in two-wire mode). Four bytes: returned in one register, a smaller
// struct is taken apart through the stack, which stalls the port's recompute at every edge.
struct alignas(4) OutputOverride {
    std::uint8_t enable = 0;
    std::uint8_t value = 0;
    std::uint8_t openDrain = 0;
    std::uint8_t direction = 0;
};
static_assert(sizeof(OutputOverride) == 4);

// Port B: DDRB, PORTB, PINB, pull-ups and PUD, the digital input buffers (DIDR0, RESET) and
// the input synchronizer. It owns the level of each pin and tells its listeners of every change
// of the digital inputs at the time it happens.
class PortB : public Peripheral {
public:
    static constexpr int Pins = 6;
    static constexpr std::uint8_t PinMask = 0x3F;

    explicit PortB(Core& core);

    // --- wiring ---
    // RSTDISBL programmed: PB5 is an I/O pin rather than RESET; asked at every reset.
    std::function<bool()> resetPinDisabled;
    // Every change of how the chip holds a pin.
    std::function<void(int pin, PinDrive drive, Picos t)> onDrive;
    // A peripheral taking over output values; asked whenever the port recomputes its pins.
    void addOverride(std::function<OutputOverride()> source) { overrides_.push_back(std::move(source)); }
    // Called with the digital inputs that changed, all their new values and the time.
    using Listener = std::function<void(std::uint8_t changed, std::uint8_t inputs, Picos t)>;
    void addListener(Listener l) { listeners_.push_back(std::move(l)); }

    // --- pins ---
    void setInput(int pin, bool high, Picos t);
    PinDrive drive(int pin) const { return drives_[static_cast<std::size_t>(pin)]; }
    // Digital input values (pin levels with disabled buffers reading 0) as they are now.
    std::uint8_t inputs() const { return inputs_; }
    // PINB as an instruction executing in the cycle that starts at `cycleStart` reads it.
    std::uint8_t pinbAt(Picos cycleStart) const;
    // The first cycle in which PINB shows a change of the pin at time t.
    Cycle visibleCycle(Picos t) const;

    // Recompute every pin from the registers and the overrides; changes happen at time t.
    void update(Picos t);
    // When a register write takes effect on the pins: at the end of the writing cycle.
    Picos writeTime() const { return core_.now() + core_.cyclePicos(); }

    void reset(Core& core) override;

private:
    struct Change {
        Picos at;
        std::uint8_t inputs;
    };

    void recompute(Picos t);
    void setInputs(std::uint8_t inputs, Picos t);

    Core& core_;
    std::vector<std::function<OutputOverride()>> overrides_;
    std::vector<Listener> listeners_;
    std::array<PinDrive, Pins> drives_ {};
    std::uint8_t high_ = 0, low_ = 0, pullUp_ = 0; // drives_ as masks
    std::uint8_t external_ = 0; // levels the outside puts on the pins
    std::uint8_t inputs_ = 0;
    bool resetIsIo_ = false;
    bool updating_ = false;
    bool again_ = false;
    Picos againAt_ = 0;
    // Recent changes of the inputs, oldest first, for the synchronizer's look back; before_ is
    // the value before the oldest kept change.
    static constexpr std::size_t HistoryLength = 8;
    std::array<Change, HistoryLength> history_ {};
    std::size_t historyCount_ = 0;
    std::uint8_t before_ = 0;
};

} // namespace korvalin::avr
