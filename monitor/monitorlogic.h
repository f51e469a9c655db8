#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::monitor {

enum class Direction : std::uint8_t { Received, Sent };

// One line of the byte stream: what came (or went) between two line ends.
struct StreamLine {
    double time = 0; // clock milliseconds of its first byte
    double sincePrevious = 0; // milliseconds since the previous line began
    Direction direction = Direction::Received;
    std::string bytes; // raw, line end included
};

// Where a line ends. Gap: after `gapMs` without a byte.
enum class LineEnd { Lf, Cr, CrLf, Gap };

// Cuts the bytes of both directions into lines. A change of direction ends the line too, so
// every line has one direction; so does a pause longer than the gap in Gap mode.
class LineSplitter {
public:
    LineEnd mode = LineEnd::Lf;
    double gapMs = 100;
    // Longest line kept whole; a line that never ends is cut there.
    std::size_t maxLineBytes = 4096;

    // Bytes that arrived at `now` (clock milliseconds); finished lines go to `out`.
    void feed(Direction direction, std::string_view bytes, double now, std::vector<StreamLine>& out);
    // Ends the open line if its gap has passed (Gap mode) or in any mode when `force`.
    void flush(double now, std::vector<StreamLine>& out, bool force = false);
    bool pending() const { return open_.has_value(); }

private:
    void finish(std::vector<StreamLine>& out);

    std::optional<StreamLine> open_;
    double lastByte_ = 0;
    double lastStart_ = 0;
    bool started_ = false;
};

// The newest lines, at most `capacity`; the oldest go first and are counted.
class LineRing {
public:
    static constexpr std::size_t DefaultCapacity = 1'000'000;
    explicit LineRing(std::size_t capacity = DefaultCapacity)
        : capacity_(capacity)
    {
    }

    void push(StreamLine line);
    void clear();
    std::size_t size() const { return lines_.size(); }
    const StreamLine& at(std::size_t i) const { return lines_[i]; }
    std::size_t capacity() const { return capacity_; }
    // Lines dropped from the top since the last clear.
    std::uint64_t dropped() const { return dropped_; }

private:
    std::deque<StreamLine> lines_;
    std::size_t capacity_;
    std::uint64_t dropped_ = 0;
};

// "hh:mm:ss.mmm" of a time of day in milliseconds (wraps at midnight).
std::string FormatTimeOfDay(double ms);
// The bytes as text: printable ASCII as it is, others visible ("<CR>", "<LF>", "<TAB>", "<1B>").
std::string VisibleText(std::string_view bytes);
// The bytes as "41 0D 0A".
std::string HexText(std::string_view bytes);

// The bytes of a hex line such as "41 0D 0A" or "410D0A": pairs of hex digits, blanks
// between them optional. Nothing on bad input, with a German message in `error`.
std::optional<std::string> ParseHexBytes(std::string_view text, std::string* error);

// What a send line ends with.
enum class SendEnding { None, Cr, Lf, CrLf };
std::string WithEnding(std::string_view text, SendEnding ending);

// Sent lines for the up and down keys, the newest last; a repeat of the last is not stored.
class SendHistory {
public:
    explicit SendHistory(std::size_t max = 100)
        : max_(max)
    {
    }
    void add(const std::string& line);
    // The older line (up) or newer line (down) from the current position; "" past the newest.
    std::string up();
    std::string down();
    std::size_t size() const { return lines_.size(); }

private:
    std::deque<std::string> lines_;
    std::size_t max_;
    std::size_t pos_ = 0; // == size(): past the newest
};

} // namespace korvalin::monitor
