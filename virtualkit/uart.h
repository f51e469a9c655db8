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

// What `rx` makes of `frames` (sorted by start, not overlapping). Like a plain UART it waits
// for a falling edge, drops it when the line is high again half a bit later, samples each
// data bit in its middle and delivers the character in the middle of the stop bit whatever
// that bit holds; then it waits for the next falling edge. Parity is not checked. At the
// sender's own rate and framing every byte comes through unchanged; at another rate bytes
// come out garbled, split in two, or not at all, as on a real line.
std::vector<UartChar> UartReceive(std::span<const UartFrame> frames, const UartReceiver& rx);

} // namespace korvalin
