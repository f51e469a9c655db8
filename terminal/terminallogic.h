#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin {

class Rscom;

// The number typed in decimal into decimalOut. Digits accumulate and Enter sends; every
// other key, Backspace included, leaves the number alone, so what the memo shows and what
// is sent can differ (1, 2, Backspace, 3, Enter sends 123).
class DecimalAccumulator {
public:
    // One character key press; the byte to send when it was Enter.
    std::optional<std::uint8_t> keyPress(char32_t key);

    // Anything above 255 is kept at 256: it must stay above 255 whatever digits follow
    // (Enter then sends 255), and must not overflow on the way.
    int decimalEntry = 0;
};

// The lines of one receive memo, as the memo stores them (the text between line breaks).
// The oldest lines are dropped beyond a bound, so that hours of input cost neither time
// nor memory without limit. A view is kept up to date from takeChanges().
class ReceiveLines {
public:
    ReceiveLines(std::size_t maxLines, std::string first);

    std::size_t size() const { return lines_.size(); }
    // Line i; a line past the end reads as empty.
    const std::string& line(std::size_t i) const;
    std::size_t length(std::size_t i) const { return line(i).size(); }

    // Extends line i, creating it (and any before it) when it does not exist yet.
    void append(std::size_t i, std::string_view text);
    // Adds an empty line at the end and gives the number of oldest lines dropped to stay
    // within the bound; indexes into the lines go down by that much.
    std::size_t addLine();
    void clear();

    // What changed since the last call: the view drops `dropped` lines from its top, then
    // replaces its lines from `firstChanged` on (NoChange: none) with the lines from there.
    static constexpr std::size_t NoChange = static_cast<std::size_t>(-1);
    struct Changes {
        std::size_t dropped = 0;
        std::size_t firstChanged = NoChange;
        bool any() const { return dropped > 0 || firstChanged != NoChange; }
    };
    Changes takeChanges();

private:
    void touched(std::size_t i);

    std::deque<std::string> lines_;
    std::size_t max_;
    Changes changes_;
};

// Received bytes shown twice: in decimal in decimalIn and as characters in textIn.
class TerminalReceiver {
public:
    // History of each memo. 10 000 number lines hold over 100 000 received bytes; a memo line
    // costs several hundred bytes, and a larger memo makes some ticks stall for tens of ms.
    static constexpr std::size_t MaxLines = 10000;
    static constexpr std::size_t BinLineLimit = 40;
    static constexpr std::size_t TextLineLimit = 25;
    // A tick at 115200 baud, the fastest rate offered, finds about 1152 bytes. A backlog of
    // more than this (1.4 s at that rate) was left by a window that was blocked: it is
    // dropped rather than shown late, and the memos say how much was dropped. No tick takes
    // more than this many bytes either, so a line that never pauses cannot hold the window.
    static constexpr int FloodLimit = 16384;

    explicit TerminalReceiver(std::size_t maxLines = MaxLines);

    // Every byte waiting on the port into the lines, as one tick of the receive poll takes them.
    void drain(Rscom& com);
    // The line rules for one received byte.
    void take(std::uint8_t byte);
    // Both memos empty and both indexes 0.
    void clear();
    // A line of its own in both memos: "<n Bytes verworfen>"; input goes on below it.
    void noteDropped(int count);
    // Bytes dropped as a backlog since the start.
    long long dropped() const { return dropped_; }

    int binLine = 0;
    int textLine = 0;
    ReceiveLines binIn;
    ReceiveLines textIn; // raw bytes: one character each

private:
    long long dropped_ = 0;
};

} // namespace korvalin
