/*
 * Connects the monitor's line logic to the port. A tap on the port delivers every byte read or
 * written; the session counts each one and passes it singly to the recording and the splitter.
 * Lines the splitter finishes collect in finished_, and lines() hands them on to the recording,
 * the plotter and the ring. tick, called periodically, closes lines whose gap has passed and lets
 * the recording sync. Both paths report a recording that stopped by itself.
 */
#include "monitor/monitorsession.h"

#include "serial/rscom.h"

#include <chrono>
#include <ctime>

namespace korvalin::monitor {

namespace {

// Milliseconds from the clock's origin to the time of day, for the absolute time stamps.
double TimeOfDayOffset(Clock& clock)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local {};
#ifdef _WIN32
    localtime_s(&local, &seconds);
    const long zone = 0;
#else
    localtime_r(&seconds, &local);
    const long zone = local.tm_gmtoff;
#endif
    const double wall = duration<double, std::milli>(now.time_since_epoch()).count();
    // Adding this offset to a clock reading gives local milliseconds since the epoch, whose
    // remainder within a day is the time of day FormatTimeOfDay shows. tm_gmtoff is in seconds,
    // hence the factor of 1000.
    return wall + 1000.0 * static_cast<double>(zone) - clock.now();
}

} // namespace

MonitorSession::MonitorSession(Rscom& com, std::size_t ringLines, std::size_t plotPoints)
    : ring(ringLines)
    , plot(plotPoints)
    , com_(com)
{
    timeOfDayOffset = TimeOfDayOffset(com.clock());
    // The tap captures this, which is why the session cannot be copied and why the destructor
    // removes the tap before anything else.
    tap_ = com_.addTap([this](bool sent, std::uint8_t b) { byte(sent, b); });
}

MonitorSession::~MonitorSession()
{
    com_.removeTap(tap_);
    recording.stop();
}

void MonitorSession::byte(bool sent, std::uint8_t b)
{
    const double now = com_.clock().now();
    const auto direction = sent ? Direction::Sent : Direction::Received;
    (sent ? sent_ : received_) += 1;
    const char c = static_cast<char>(b);
    // The offset is copied on every byte, so a change to the public field reaches the recording.
    recording.timeOfDayOffset = timeOfDayOffset;
    recording.bytes(direction, {&c, 1}, now);
    splitter.feed(direction, {&c, 1}, now, finished_);
    lines();
}

void MonitorSession::lines()
{
    const double now = com_.clock().now();
    const bool wasRecording = recording.active();
    for (auto& line : finished_) {
        recording.line(line, now);
        if (line.direction == Direction::Received && !plotPaused) {
            std::string_view text = line.bytes;
            // Only trailing CR and LF are removed: 12 followed by CR LF plots as 12.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.remove_suffix(1);
            plot.addLine(text, line.time);
        }
        // text views the line's bytes, so the line may be moved into the ring only after the
        // plotter has read it.
        ring.push(std::move(line));
    }
    finished_.clear();
    // The state is compared before and after, so only a recording that stopped during these calls
    // is reported.
    if (wasRecording && !recording.active() && onRecordingFailed)
        onRecordingFailed(recording.failure());
}

int MonitorSession::drainPort(int limit)
{
    int taken = 0;
    // The pending count is asked again after each batch, so bytes that arrive meanwhile are taken
    // too, up to the limit. A failed read ends the loop at once, and the bytes read are discarded
    // here.
    for (int waiting = com_.portPendingInput(); waiting > 0 && taken < limit; waiting = com_.portPendingInput()) {
        for (; waiting > 0 && taken < limit; --waiting, ++taken)
            if (com_.portReadByte() < 0)
                return taken;
    }
    return taken;
}

bool MonitorSession::send(std::string_view bytes)
{
    for (const char c : bytes)
        if (!com_.portWriteByte(static_cast<std::uint8_t>(c)))
            return false;
    return true;
}

void MonitorSession::tick()
{
    const double now = com_.clock().now();
    // Closes the open line if its gap has passed, then hands it on like lines from bytes.
    splitter.flush(now, finished_);
    lines();
    const bool wasRecording = recording.active();
    recording.tick(now);
    if (wasRecording && !recording.active() && onRecordingFailed)
        onRecordingFailed(recording.failure());
}

} // namespace korvalin::monitor
