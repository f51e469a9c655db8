#pragma once

#include "serial/serialline.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace korvalin {

class Clock;

// Levels at the chip's pins. Every port line is inverted on the board: an asserted line,
// or a set break, is a low pin.
struct KitPins {
    bool reset = true; // RESET (PB5), from DTR
    bool sck = true; // PB2, from the break state of TXD
    bool mosi = true; // PB0, from RTS
    bool operator==(const KitPins&) const = default;
};

// Something on the board: the chip, the firmware running on it. It sees what a real part
// would see, edges on its pins and bytes on its serial input, each with the time it happens.
class KitDevice {
public:
    virtual ~KitDevice() = default;
    virtual void pinsChanged(double /*t*/, const KitPins& /*pins*/) { }
    // The level this device drives onto PB1 (MISO) at time t, if it drives the pin at all.
    virtual std::optional<bool> miso(double /*t*/) { return std::nullopt; }
    // A byte from the PC whose stop bit ended at time t, sent with `framing`.
    virtual void byteFromHost(double /*t*/, std::uint8_t /*byte*/, const LineSettings& /*framing*/) { }
};

// The learning kit on the far end of the port, at the level of its wires. Times are those
// of Clock::Now().
class VirtualKit {
public:
    explicit VirtualKit(Clock& clock);

    Clock& clock() { return clock_; }
    void attach(KitDevice* device) { devices_.push_back(device); }

    // Port side. One port at a time may hold the kit, as with a real device.
    bool claim();
    void release();
    void configure(const LineSettings& framing) { framing_ = framing; }
    const LineSettings& framing() const { return framing_; }

    void setDtr(bool asserted);
    void setRts(bool asserted);
    void setBreak(bool on);
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool breakOn() const { return break_; }
    // CTS is PB1 inverted; a pin nobody drives is pulled high, so CTS reads off.
    int cts();

    // A byte leaving the PC. While the break lasts it waits in the transmitter.
    void hostWrite(std::uint8_t byte);
    void purgeHostOutput() { held_.clear(); }
    void purgeHostInput() { toHost_.clear(); }
    // Bytes that have fully arrived at the PC by now.
    int hostPending();
    // The oldest byte to arrive within timeoutMs, waiting for it; -1 after the time-out.
    int hostRead(double timeoutMs);

    // Board side: a byte for the PC whose start bit goes out at time t (or when the wire is
    // free), at `baud`.
    void sendToHost(double t, std::uint8_t byte, int baud);

    KitPins pins() const { return {!dtr_, !break_, !rts_}; }

    // Start to stop bit of one byte: 10 bits at 8N1.
    static double frameMillis(int baud) { return 10'000.0 / baud; }

private:
    void pinsChanged();
    void transmit(std::uint8_t byte);

    Clock& clock_;
    std::vector<KitDevice*> devices_;
    bool claimed_ = false;
    LineSettings framing_;
    bool dtr_ = false;
    bool rts_ = false;
    bool break_ = false;
    std::vector<std::uint8_t> held_;
    double hostWireFree_ = 0; // PC to board
    double boardWireFree_ = 0; // board to PC
    struct Arrival {
        double t;
        std::uint8_t byte;
    };
    std::deque<Arrival> toHost_;
};

} // namespace korvalin
