#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvalin {

class Clock;

// Framing of the byte stream, as the mode text "9600,N,8,1" gives it.
struct LineSettings {
    int baud = 9600;
    char parity = 'N'; // N, E, O, M or S
    int dataBits = 8; // 5 to 8
    int stopBits10 = 10; // stop bits times ten: 10, 15 or 20
    bool operator==(const LineSettings&) const = default;
};

// One open serial port: the hardware boundary. The platform port, the virtual kit and the
// recording double of the tests implement it; everything above it is shared.
//
// Line changes act at the moment of the call: the programmer builds its clock out of them.
class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Rate and framing, raw bytes, no flow control of any kind.
    virtual bool configure(const LineSettings& settings) = 0;
    // A read gives up after constant + 1 ms without a byte, a write after constant + 10 ms.
    virtual bool setTimeouts(int constantMs) = 0;
    virtual bool writeByte(std::uint8_t byte) = 0;
    // The oldest received byte, or -1 when none came within the read time-out.
    virtual int readByte() = 0;
    // Discards unsent bytes, then received ones.
    virtual bool purge() = 0;
    virtual int pendingInput() = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // On: TXD held in the break state (space), sending suspended.
    virtual bool setBreak(bool on) = 0;
    // CTS is asserted.
    virtual bool cts() = 0;
    // The device went away (a USB adapter unplugged): every read and write fails at once.
    virtual bool hungUp() const { return false; }
    // A far end that keeps its own time (the virtual kit): a programming cycle's waits pass
    // on this clock, in the far end's time, instead of on the PC's. nullptr for a real port,
    // whose chip only sees the PC's time.
    virtual Clock* ownClock() { return nullptr; }
};

// Opens the device a port name resolved to ("/dev/ttyUSB0", "COM3", "virtual").
class LineFactory {
public:
    virtual ~LineFactory() = default;
    // The device for exclusive use with DTR and RTS cleared, or nullptr and a reason.
    virtual std::unique_ptr<SerialLine> openLine(const std::string& target, std::string& error) = 0;
};

} // namespace korvalin
