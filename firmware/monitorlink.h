#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace korvalin {

class Rscom;

// The kit firmware's single-byte commands. No framing, no acknowledgement: the program
// speaks first and knows how many bytes each command answers with.
enum MonitorCommand : int {
    WritePortb = 16, // + PORTB value
    WriteDdrb = 17, // + DDRB value
    StartPwm = 18,
    ReadPinb = 32, // -> 1 byte
    ReadAdc2 = 48, // -> 1 byte, 0 = 0 V, 255 = 5 V
    ReadAdc3 = 49, // -> 1 byte
    WritePwm = 64, // + PWM value
    CaptureOne = 100, // -> 361 samples
    CaptureTwo = 101, // -> 181 pairs, channel 1 first
};

// Shown on "Interface" and "Scope" while the kit does not answer: most often no firmware
// runs on it, only blink or a blank chip.
inline constexpr const char* FirmwareSilentText
    = "Keine Antwort vom Kit – läuft die Kit-Firmware? (Upload: kitfirmware.hex)";

// The exchanges with the kit firmware, each in one piece. The firmware never says when it is
// ready: fixed gaps give it time to take each byte.
//
// Only the first read of an exchange that times out waits the full read time-out: waiting
// it out for each of a capture's 361 reads froze the window for minutes. After it, a read
// still waits long enough for a reply that is on its way: one byte on the wire, the
// firmware's own moment and a USB adapter's latency. Taking less lost such a reply, which
// then came in under the next label. A run of such short reads that all come back empty means
// the kit has stopped; the rest of the exchange then takes only bytes already waiting. Its
// bytes are still all sent, and the next exchange waits again.
class MonitorLink {
public:
    static constexpr int OneChannelSamples = 361;
    static constexpr int TwoChannelBytes = 362;
    // After a time-out, how long beyond one byte's time on the wire a read waits for a
    // reply. The firmware answers within about a millisecond, but a USB adapter holds a
    // short reply back until its latency timer runs out, 16 ms by default.
    static constexpr double ReplyMarginMs = 20;
    // Missing bytes in a row, the time-out included, after which the kit counts as silent.
    // Short enough that a silent kit's poll stays well under half a second; long enough to
    // bridge a stall of the firmware of some ten milliseconds under the 3 ms time-out.
    static constexpr int SilentAfterMisses = 5;

    explicit MonitorLink(Rscom& com)
        : com_(com)
    {
    }

    // Both registers, the one that changed first: 17, DDRB, 16, PORTB (or the other way
    // round), each byte followed by 5 ms.
    void writeRegistersDdrbFirst(int ddrb, int portb);
    void writeRegistersPortbFirst(int portb, int ddrb);
    // 18 and the 10 ms the firmware needs to set up its timer.
    void startPwm();
    // 64 and the value, each followed by 5 ms.
    void writePwm(int value);

    // Pin levels and both analog inputs; a reply that does not come counts as 0.
    struct Inputs {
        int pinb = 0;
        int adc2 = 0;
        int adc3 = 0;
        bool operator==(const Inputs&) const = default;
    };
    Inputs poll();

    // 361 samples, each handed on as soon as it is read: index 0 to 360 and the value, -1
    // where none came. All reads are made, whether bytes come or not.
    void captureOneChannel(const std::function<void(int index, int sample)>& onSample);
    // 362 bytes, channel 1 first; a missing byte is kept as 255, the low eight bits of -1.
    std::array<std::uint8_t, TwoChannelBytes> captureTwoChannels();

    // A read of the last poll or capture came back empty: the sign that no kit firmware
    // answers. Writes, which read nothing, leave it as it was.
    bool timedOut() const { return timedOut_; }
    // What the tabs say while the kit does not answer: no port at all, or a kit that is silent.
    const char* silenceText() const;

private:
    void send(int byte, double gapMs);
    // Starts an exchange: reads wait again.
    void begin();
    // The next byte, or -1: waits up to the read time-out until one read of the exchange
    // has timed out, then a byte's time and the margin, and once the kit is silent not at all.
    int read();
    Rscom& com_;
    bool timedOut_ = false;
    int misses_ = 0; // missing bytes in a row
};

} // namespace korvalin
