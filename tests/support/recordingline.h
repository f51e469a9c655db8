#pragma once

#include "serial/clock.h"
#include "serial/serialline.h"

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace korvalin::test {

// One call that reached the line, with the test clock's time (clockMillis) when it did.
struct LineCall {
    double t;
    std::string op; // open, configure, timeouts, write, read, purge, pending, dtr, rts, txd, cts, close
    int arg = 0; // byte written, flag, time-out constant
    int result = 0; // byte read, CTS, pending count, success flag
    std::string text; // open: the target; configure: the baud rate
};

// The recording double: every line it opens logs each call into one shared log and
// answers from a script. Reads that find nothing advance the test clock by the read
// time-out, as a real port would wait.
class RecordingPort final : public LineFactory {
public:
    explicit RecordingPort(TestClock& clock)
        : clock_(clock)
    {
    }

    std::unique_ptr<SerialLine> openLine(const std::string& target, std::string& error) override;

    // Script
    std::set<std::string> missing; // targets whose open fails
    std::set<int> refusedBauds; // rates that configure() refuses
    std::deque<int> rx; // received bytes, oldest first; -1 marks a late byte (read times out)
    // Bytes still on the wire, read after rx: each becomes readable at its time on the test
    // clock (now()), in the order given. A purge leaves those not yet arrived.
    struct Arrival {
        double t;
        int byte;
    };
    std::deque<Arrival> incoming;
    std::function<int()> ctsSource; // CTS for each sample; 0 when unset
    std::function<void(std::uint8_t)> onWrite; // e.g. to queue a reply into rx
    bool hungUp = false; // the device went away: the line says so, its calls fail

    // State the lines were last left in
    bool dtr = false, rts = false, brk = false;
    int timeoutConstant = 300;
    int baud = 0; // rate of the last configure() that succeeded
    std::vector<LineCall> log;
    bool lineOpen = false;

    // Only the calls of one kind, e.g. writes("write") gives every byte sent.
    std::vector<int> args(const std::string& op) const;
    std::vector<LineCall> calls(const std::string& op) const;
    void clearLog() { log.clear(); }

    TestClock& clock() { return clock_; }
    void record(const std::string& op, int arg, int result, std::string text = {})
    {
        log.push_back({clock_.clockMillis(), op, arg, result, std::move(text)});
    }

private:
    TestClock& clock_;
};

} // namespace korvalin::test
