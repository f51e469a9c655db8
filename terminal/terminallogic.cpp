#include "terminal/terminallogic.h"

#include "serial/rscom.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace korvalin {

std::optional<std::uint8_t> DecimalAccumulator::keyPress(char32_t key)
{
    if (key >= U'0' && key <= U'9')
        decimalEntry = std::min(decimalEntry * 10 + static_cast<int>(key - U'0'), 256);
    if (key != U'\r')
        return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(std::min(decimalEntry, 255));
    decimalEntry = 0;
    return byte;
}

ReceiveLines::ReceiveLines(std::size_t maxLines, std::string first)
    : max_(std::max<std::size_t>(maxLines, 2))
{
    // At least two lines, so the line being filled is never the one dropped.
    lines_.push_back(std::move(first));
}

const std::string& ReceiveLines::line(std::size_t i) const
{
    static const std::string none;
    return i < lines_.size() ? lines_[i] : none;
}

void ReceiveLines::touched(std::size_t i)
{
    changes_.firstChanged = std::min(changes_.firstChanged, i);
}

void ReceiveLines::append(std::size_t i, std::string_view text)
{
    if (i >= lines_.size()) {
        touched(lines_.size());
        lines_.resize(i + 1);
    }
    touched(i);
    lines_[i].append(text);
}

std::size_t ReceiveLines::addLine()
{
    touched(lines_.size());
    lines_.emplace_back();
    std::size_t dropped = 0;
    while (lines_.size() > max_) {
        lines_.pop_front();
        ++dropped;
    }
    changes_.dropped += dropped;
    changes_.firstChanged = changes_.firstChanged >= dropped ? changes_.firstChanged - dropped : 0;
    return dropped;
}

void ReceiveLines::clear()
{
    lines_.clear();
    changes_.firstChanged = 0;
}

ReceiveLines::Changes ReceiveLines::takeChanges()
{
    return std::exchange(changes_, Changes {});
}

TerminalReceiver::TerminalReceiver(std::size_t maxLines)
    : binIn(maxLines, "MemoBinIn")
    , textIn(maxLines, "MemoTextIn")
{
}

void TerminalReceiver::drain(Rscom& com)
{
    int waiting = com.portPendingInput();
    if (waiting > FloodLimit) {
        com.portPurge();
        noteDropped(waiting);
        waiting = com.portPendingInput();
    }
    // The count is asked once per batch, not once per byte: at 115200 baud that halves the
    // calls into the system for every tick.
    for (int budget = FloodLimit; waiting > 0 && budget > 0; waiting = com.portPendingInput()) {
        for (; waiting > 0 && budget > 0; --waiting, --budget) {
            const int b = com.portReadByte();
            // The byte counted as waiting did not come: nothing to show, and a line that
            // keeps reporting bytes it cannot deliver must not hold the window forever.
            if (b < 0)
                return;
            take(static_cast<std::uint8_t>(b));
        }
    }
}

void TerminalReceiver::noteDropped(int count)
{
    dropped_ += count;
    // Appended piece by piece: "<" + std::string trips GCC 12's -Wrestrict at -O3.
    std::string note = std::to_string(count);
    note.insert(note.begin(), '<');
    note += " Bytes verworfen>";
    auto putLine = [&note](ReceiveLines& lines, int& index) {
        auto at = static_cast<std::size_t>(index);
        if (lines.length(at) > 0) {
            lines.addLine();
            at = lines.size() - 1;
        }
        lines.append(at, note);
        lines.addLine();
        index = static_cast<int>(lines.size() - 1);
    };
    putLine(binIn, binLine);
    putLine(textIn, textLine);
}

void TerminalReceiver::take(std::uint8_t byte)
{
    char number[5];
    auto* end = std::to_chars(number, number + 3, byte).ptr;
    *end++ = ' ';
    const auto bin = static_cast<std::size_t>(binLine);
    binIn.append(bin, std::string_view(number, static_cast<std::size_t>(end - number)));
    if (binIn.length(bin) > BinLineLimit) {
        binIn.addLine();
        binLine = static_cast<int>(binIn.size() - 1);
    }

    // A zero byte would end the memo's text at once: it adds nothing. LF only shows as a number.
    if (byte != 0 && byte != 10)
        textIn.append(static_cast<std::size_t>(textLine), std::string_view(reinterpret_cast<const char*>(&byte), 1));
    if (byte == 13)
        textLine = textLine + 1 - static_cast<int>(textIn.addLine());
    if (textIn.length(static_cast<std::size_t>(textLine)) > TextLineLimit)
        textLine = textLine + 1 - static_cast<int>(textIn.addLine());
}

void TerminalReceiver::clear()
{
    binIn.clear();
    textIn.clear();
    binLine = 0;
    textLine = 0;
}

} // namespace korvalin
