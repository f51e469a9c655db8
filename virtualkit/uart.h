#pragma once

#include "serial/serialline.h"

#include <cstdint>
#include <span>
#include <vector>

namespace korvalin {

// One character on an asynchronous serial wire: start bit (low), data bits LSB first, the
// parity bit if any, stop bits (high). The line rests high before and after.
struct UartFrame {
    double start = 0; // ms: the falling edge of the start bit
    std::uint8_t byte = 0;
    LineSettings format;

    double bitMillis() const { return 1000.0 / format.baud; }
    double end() const;
    bool level(double t) const;
};

// A wire going to a level at a time.
struct LevelChange {
    double t;
    bool high;
};

// The changes of `frame` on a line that rests high: the start bit's fall first, the rise
// into the stop bits (if the last bit before them is low) last.
std::vector<LevelChange> FrameEdges(const UartFrame& frame);

// A character as a receiver took it.
struct UartChar {
    std::uint8_t byte;
    double start; // the falling edge it synchronised on
    double t; // the middle of its stop bit, when the receiver has the character
};

// A receiver: the framing it expects, its bit time as its own clock makes it, and how long
// after a falling edge it starts counting.
struct UartReceiver {
    LineSettings format;
    double bitMillis;
    double latencyMs = 0;
};

// A receiver fed with the levels of one wire as they change, in time order: the PC's UART
// on PB1. Like a plain UART it waits for a falling edge, drops it when the line is high again
// half a bit later, samples each data bit in its middle and has the character in the middle
// of the stop bit whatever that bit holds; then it waits for the next falling edge. Parity
// is not checked. At the sender's rate and framing every byte comes through unchanged; at
// another rate bytes come out garbled, split in two, or not at all, as on a real line.
class UartLineDecoder {
public:
    explicit UartLineDecoder(const UartReceiver& rx = {LineSettings {}, 1000.0 / 9600});

    // A new rate or framing: a character under way is dropped, the line level stays.
    void setReceiver(const UartReceiver& rx);
    void edge(double t, bool high);
    bool level() const { return edges_.empty() ? base_ : edges_.back().high; }
    // When the character under way is complete; infinity when the line is idle.
    double nextEvent() const;
    // Every character complete by time t, appended to `out`.
    void advance(double t, std::vector<UartChar>& out);

private:
    using Edge = LevelChange;
    bool levelAt(double t) const;
    const Edge* nextStart() const;
    double completion(double start) const;

    UartReceiver rx_;
    bool base_ = true; // the level before the first edge kept
    std::vector<Edge> edges_;
    double idleFrom_ = -1e300; // falling edges before this belong to a character taken
};

// What `rx` makes of `frames` (sorted by start, not overlapping).
std::vector<UartChar> UartReceive(std::span<const UartFrame> frames, const UartReceiver& rx);

} // namespace korvalin
