#pragma once

#include "monitor/monitorlogic.h"
#include "monitor/plotdata.h"
#include "monitor/recording.h"

#include <functional>
#include <string_view>
#include <vector>

namespace korvalin {

class Rscom;

namespace monitor {

// What the serial monitor keeps of the line, without a window: it watches every byte the
// port routines read or write (whoever reads them), cuts them into lines with their times,
// keeps the newest lines, feeds the plotter and the recording.
class MonitorSession {
public:
    explicit MonitorSession(Rscom& com, std::size_t ringLines = LineRing::DefaultCapacity,
        std::size_t plotPoints = PlotData::DefaultCapacity);
    ~MonitorSession();
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    // Takes the bytes waiting on the port, for when no other reader does (at most `limit`).
    int drainPort(int limit = 16384);
    // Sends bytes through the port; false when the port took not all of them.
    bool send(std::string_view bytes);
    // The timed part: a line that ended by its gap, the recording's sync.
    void tick();

    LineSplitter splitter;
    LineRing ring;
    PlotData plot;
    Recording recording;
    bool plotPaused = false;
    // Told after a recording stopped by itself, with the reason.
    std::function<void(const std::string&)> onRecordingFailed;

    // Milliseconds added to the clock for the time of day.
    double timeOfDayOffset = 0;
    std::uint64_t receivedBytes() const { return received_; }
    std::uint64_t sentBytes() const { return sent_; }

private:
    void byte(bool sent, std::uint8_t b);
    void lines();

    Rscom& com_;
    int tap_ = 0;
    std::vector<StreamLine> finished_;
    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
};

} // namespace monitor
} // namespace korvalin
