#pragma once

#include "serial/clock.h"
#include "serial/portnames.h"
#include "serial/serialline.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin {

// The system's only access to the serial port and its clock. Results are plain values:
// success flags that callers may ignore, a byte or -1 for a read, a count.
// With no port, or after an open that failed, every routine fails without effect.
class Rscom {
public:
    Rscom(Clock& clock, LineFactory& lines, PortTable table = {});
    Rscom(const Rscom&) = delete;
    Rscom& operator=(const Rscom&) = delete;

    bool portOpen(std::string_view mode);
    void portClose();
    bool portSetTimeouts(int constantMs);
    bool portWriteByte(int value);
    int portReadByte();
    // One byte, waiting at most `ms` instead of the read time-out, which stays as it was set.
    // The port counts whole milliseconds: the wait is rounded up, and never longer than the
    // read time-out.
    int portReadByteWithin(double ms);
    void portPurge();
    int portPendingInput();
    bool setDtr(bool on);
    bool setRts(bool on);
    bool setTxd(bool on);
    bool cts();

    void clockStart() { clock_.clockStart(); }
    double clockMillis() { return clock_.clockMillis(); }
    void waitMillis(double ms) { timing().waitMillis(ms); }
    void sleepMillis(int ms) { timing().sleepMillis(ms); }
    Clock& clock() { return clock_; }

    // Held around a programming cycle: its waits pass on the line's own clock where the line
    // has one, so the virtual kit's chip sees the same edges at the same spacing as through a
    // real port while the cycle takes only as long as the PC needs to compute it.
    class LineTime {
    public:
        explicit LineTime(Rscom& com)
            : com_(com)
            , before_(std::exchange(com.lineTime_, true))
        {
        }
        ~LineTime() { com_.lineTime_ = before_; }
        LineTime(const LineTime&) = delete;
        LineTime& operator=(const LineTime&) = delete;

    private:
        Rscom& com_;
        bool before_;
    };

    enum class Handle { None, Open, Invalid };
    Handle handle() const { return handle_; }
    // The open port's device went away (unplugged): told once, from the call that found it.
    std::function<void()> onHangUp;
    bool hungUp() const { return line_ && line_->hungUp(); }
    // hungUp() for a programming cycle, which asks between its steps: onHangUp is told too,
    // should no call on the line have found it yet.
    bool portLost() { return noticed(hungUp()); }
    // Why the last portOpen failed ("" after a success), for the port menu's tool tips.
    const std::string& lastOpenError() const { return lastOpenError_; }
    // How long a read waits for a byte: the last time-out constant plus 1 ms.
    double readTimeoutMillis() const { return timeoutConstant_ + 1.0; }
    // How long one byte takes on the line at the speed and framing it was last opened with:
    // start bit, data bits, parity bit, stop bits.
    double frameMillis() const;
    const PortTable& portTable() const { return table_; }
    // The device the last successful portOpen reached ("/dev/ttyUSB0", "virtual"); "" before.
    const std::string& portTarget() const { return target_; }

    // Watchers of the line beside its reader (the serial monitor): every byte a routine reads
    // or writes is shown to each of them, so they see what the Terminal or the firmware tabs
    // take off the port without taking it from them.
    using ByteTap = std::function<void(bool sent, std::uint8_t byte)>;
    int addTap(ByteTap tap);
    void removeTap(int id);

private:
    Clock& timing()
    {
        Clock* own = lineTime_ && line_ ? line_->ownClock() : nullptr;
        return own ? *own : clock_;
    }
    int tapped(bool sent, int byte)
    {
        if (byte >= 0)
            for (const auto& [id, tap] : taps_)
                tap(sent, static_cast<std::uint8_t>(byte));
        return byte;
    }

    template<class R> R noticed(R result)
    {
        if (!hangUpTold_ && hungUp()) {
            hangUpTold_ = true;
            if (onHangUp)
                onHangUp();
        }
        return result;
    }

    Clock& clock_;
    LineFactory& lines_;
    PortTable table_;
    std::unique_ptr<SerialLine> line_;
    Handle handle_ = Handle::None;
    std::string lastOpenError_;
    std::string target_;
    int timeoutConstant_ = 300;
    LineSettings settings_;
    bool hangUpTold_ = false;
    bool lineTime_ = false;
    std::vector<std::pair<int, ByteTap>> taps_;
    int nextTap_ = 1;
};

} // namespace korvalin
