#pragma once

#include "attiny85/attiny85.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvalin {

// One change on the chip's six wires: pin 0..4 for PB0..PB4, 5 for RESET (PB5).
struct PinEvent {
    avr::Picos t = 0; // engine time
    double kitMs = 0; // kit time of the same moment
    std::uint8_t pin = 0;
    std::uint8_t levels = 0; // the six wires' levels after it, bit n for pin n
    // The chip's clock made it; the PC's lines and the board's voltages change between its edges.
    bool onClock = false;
    // How the running chip now drives the pin; none when the lines or the board changed it.
    std::optional<avr::PinDrive> drive;
};

// The chip's wires with any number of listeners, each on one pin or on all of them.
//
// Immediate listeners hear each change as it happens (a high-time sum, a test). Batched
// listeners hear changes in time order in bundles: a PWM from the PLL changes a wire millions
// of times a second, and a call per change would cost more than recording it. The bus holds a
// few hundred back and hands them over when its buffer is full or at flush(), which a reader
// calls before it reads up to the chip's time.
//
// A listener may unsubscribe, or subscribe others, while it is being told: one that left is
// not told again, one that came is told from the next change on. A batched listener only
// reads: the bundle it is handed lives in the bus's buffer. Subscriptions end before the bus.
//
//     PinBus::Subscription s = chip.bus().subscribe(PinBus::AllPins, [](const PinEvent& e) { ... });
class PinBus {
public:
    static constexpr int Pins = 6;
    static constexpr int AllPins = -1;
    static constexpr std::size_t BatchSize = 256;
    using Immediate = std::function<void(const PinEvent&)>;
    using Batched = std::function<void(std::span<const PinEvent>)>;

    // Unsubscribes when it goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset();
        explicit operator bool() const { return bus_ != nullptr; }

    private:
        friend class PinBus;
        Subscription(PinBus* bus, std::uint64_t id)
            : bus_(bus)
            , id_(id)
        {
        }
        PinBus* bus_ = nullptr;
        std::uint64_t id_ = 0;
    };

    PinBus() = default;
    PinBus(const PinBus&) = delete;
    PinBus& operator=(const PinBus&) = delete;
    ~PinBus();

    // `pin` 0..5, or AllPins.
    [[nodiscard]] Subscription subscribe(int pin, Immediate listener);
    // Flushes first: a new batched listener hears no change from before it came.
    [[nodiscard]] Subscription subscribeBatched(int pin, Batched listener);
    bool empty() const { return immediate_ == 0 && batched_ == 0; }

    // The wires' levels as last told, bit n for pin n. The owner of the wires gives the
    // levels they have now when the first listener comes, and tells every change after that.
    std::uint8_t levels() const { return levels_; }
    std::function<std::uint8_t()> levelsNow;

    // A wire's level from `t` on: told only when it differs from the last one told.
    void level(int pin, bool high, avr::Picos t, double kitMs, bool onClock)
    {
        const auto now = static_cast<std::uint8_t>((levels_ & ~(1u << pin)) | (unsigned {high} << pin));
        if (now == levels_)
            return;
        levels_ = now;
        publish(t, kitMs, pin, onClock, std::nullopt);
    }
    // The running chip drives a pin anew, to a wire at level `high`: told even when the level
    // stays, since the drive changed.
    void drive(int pin, avr::PinDrive drive, bool high, avr::Picos t, double kitMs)
    {
        levels_ = static_cast<std::uint8_t>((levels_ & ~(1u << pin)) | (unsigned {high} << pin));
        publish(t, kitMs, pin, true, drive);
    }
    // Hands the batched listeners what is buffered.
    void flush();

private:
    struct Listener {
        std::uint64_t id = 0; // 0: gone, removed once no delivery runs
        std::uint8_t mask = 0; // bit n: pin n
        Immediate immediate;
        Batched batched;
    };

    // Runs at every edge of a PWM: the event is written where the batch keeps it.
    void publish(avr::Picos t, double kitMs, int pin, bool onClock, std::optional<avr::PinDrive> drive)
    {
        if (batched_ != 0) {
            PinEvent& e = buffer_[buffered_];
            e.t = t;
            e.kitMs = kitMs;
            e.pin = static_cast<std::uint8_t>(pin);
            e.levels = levels_;
            e.onClock = onClock;
            e.drive = drive;
            if (++buffered_ == buffer_.size())
                flush();
        }
        if (immediate_ != 0)
            tell({t, kitMs, static_cast<std::uint8_t>(pin), levels_, onClock, drive});
    }
    void tell(const PinEvent& e);
    Subscription add(int pin, Immediate immediate, Batched batched);
    void remove(std::uint64_t id);
    void compact();

    // Pointers: a listener that subscribes another while it is told stays where it is.
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::uint64_t nextId_ = 1;
    int immediate_ = 0;
    int batched_ = 0;
    int delivering_ = 0;
    bool flushing_ = false;
    std::uint8_t levels_ = 0;
    std::array<PinEvent, BatchSize> buffer_ {};
    std::size_t buffered_ = 0;
    std::vector<PinEvent> filtered_;
};

} // namespace korvalin
