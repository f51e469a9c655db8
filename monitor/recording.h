#pragma once

#include "monitor/monitorlogic.h"
#include "storage/filewriter.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvalin::monitor {

// "Aufzeichnen ...": the bytes of the line into a file as they come. Text: one line per
// stream line with its time and direction; Raw: the received bytes as they are.
// Synced to the disk at least every `syncMs`, so a crash loses at most that much.
class Recording {
public:
    enum class Format { Text, Raw };

    Format format = Format::Text;
    bool withSent = false;
    double syncMs = 1000;
    // Milliseconds to add to the clock for the time of day in the text format.
    double timeOfDayOffset = 0;

    bool start(const std::filesystem::path& path, double now);
    // Raw format: the bytes as they arrive.
    void bytes(Direction direction, std::string_view data, double now);
    // Text format: a finished line.
    void line(const StreamLine& line, double now);
    // The sync that is due; call it on a timer too, so a quiet line is synced as well.
    void tick(double now);
    void stop();

    bool active() const { return file_.isOpen(); }
    // Why the recording stopped by itself ("" while it runs or after stop()); German.
    const std::string& failure() const { return failure_; }
    std::uint64_t written() const { return file_.written(); }

private:
    void put(std::string_view data, double now);
    void failed();

    AppendFile file_;
    std::filesystem::path path_;
    std::string failure_;
    double lastSync_ = 0;
    bool dirty_ = false;
};

} // namespace korvalin::monitor
