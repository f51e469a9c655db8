#pragma once

#include "logicanalyzer/capture.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace korvalin::logic {

// The framing a decoding lane reads a pin with.
struct UartFormat {
    int baud = 9600;
    char parity = 'N'; // N, E, O, M or S
    int dataBits = 8; // 5 to 8
    int stopBits10 = 10; // stop bits times ten
    bool operator==(const UartFormat&) const = default;
};

// One character as an analyzer reads it off the trace.
struct UartByte {
    Picos start; // the falling edge of the start bit
    Picos end; // the end of the (first) stop bit
    std::uint8_t value;
    bool framingError; // the stop bit was low
    bool parityError;
};

// Reads the characters on one lane of a capture, as it grows: each update goes on from the
// character it stopped before. It samples every bit in its middle from the start bit's
// falling edge, checks the start bit there too (a shorter low is a glitch, not a start),
// and after a low stop bit waits for the line to go high before it looks for the next start.
//
//     UartTrace rx(1, {9600, 'N', 8, 10});
//     rx.update(capture);
//     for (const UartByte& b : rx.bytes()) ...
class UartTrace {
public:
    UartTrace(int lane, const UartFormat& format);

    int lane() const { return lane_; }
    const UartFormat& format() const { return format_; }
    void setFormat(const UartFormat& format);
    // Decodes what the capture holds beyond what was decoded; starts over with a new
    // recording, and forgets the bytes the ring dropped.
    void update(const Capture& capture);
    const std::deque<UartByte>& bytes() const { return bytes_; }
    // The bytes that overlap [t0, t1): their index range.
    std::pair<std::size_t, std::size_t> visible(Picos t0, Picos t1) const;

private:
    int lane_;
    UartFormat format_;
    std::deque<UartByte> bytes_; // those older than the capture's first time go
    std::uint64_t recording_ = 0;
    std::uint64_t next_ = 0; // the edge (counted from the start) to look for a start bit from
};

} // namespace korvalin::logic
