/*
 * Provides the serial monitor's text-side helpers: cutting the byte stream into timed lines,
 * keeping the newest lines, formatting bytes and times for display, parsing hex input and
 * remembering sent lines. LineSplitter holds at most one open line. feed appends bytes to it and
 * hands each finished line to the caller's vector, while flush closes it from outside when a gap
 * has passed or when forced. LineRing stores the finished lines, dropping and counting the oldest.
 * SendHistory works on its own, independent of both.
 */
#include "monitor/monitorlogic.h"

#include <cmath>
#include <cstdio>

namespace korvalin::monitor {

void LineSplitter::feed(Direction direction, std::string_view bytes, double now, std::vector<StreamLine>& out)
{
    // Empty input returns before anything else, so it neither ends a gapped line nor moves the
    // time of the last byte.
    if (bytes.empty())
        return;
    // In Gap mode, a pause before these bytes ends the open line first, so these bytes start a new
    // one.
    flush(now, out);
    if (open_ && open_->direction != direction)
        finish(out);
    for (const char c : bytes) {
        if (!open_) {
            // The very first line gets 0 as its distance; each later line measures from the start
            // of the line before it.
            open_ = StreamLine {now, started_ ? now - lastStart_ : 0.0, direction, {}};
            started_ = true;
            lastStart_ = now;
        }
        auto& line = open_->bytes;
        // CRLF: a CR waits for its LF; a CR followed by anything else ends the line before it.
        if (mode == LineEnd::CrLf && line.size() > 0 && line.back() == '\r' && c != '\n') {
            finish(out);
            // The new line starts with the byte that followed the CR and gets the same time.
            open_ = StreamLine {now, now - lastStart_, direction, {}};
            lastStart_ = now;
        }
        open_->bytes.push_back(c);
        // In Gap mode only the length limit ends a line here; the rest is left to flush. The limit
        // is checked after the push, so a cut line holds exactly maxLineBytes bytes.
        const bool end = (mode == LineEnd::Lf && c == '\n') || (mode == LineEnd::Cr && c == '\r')
            || (mode == LineEnd::CrLf && c == '\n' && open_->bytes.size() >= 2
                && open_->bytes[open_->bytes.size() - 2] == '\r')
            || open_->bytes.size() >= maxLineBytes;
        if (end)
            finish(out);
    }
    lastByte_ = now;
}

void LineSplitter::flush(double now, std::vector<StreamLine>& out, bool force)
{
    // The gap must be exceeded, not just reached. With a 100 ms gap and the last byte at 1000, a
    // flush at 1100 keeps the line open and one at 1100.5 ends it.
    if (open_ && (force || (mode == LineEnd::Gap && now - lastByte_ > gapMs)))
        finish(out);
}

void LineSplitter::finish(std::vector<StreamLine>& out)
{
    // finish is only called while a line is open.
    out.push_back(std::move(*open_));
    open_.reset();
}

void LineRing::push(StreamLine line)
{
    // A ring of capacity 0 keeps nothing and counts nothing as dropped.
    if (capacity_ == 0)
        return;
    if (lines_.size() >= capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.push_back(std::move(line));
}

void LineRing::clear()
{
    lines_.clear();
    dropped_ = 0;
}

std::string FormatTimeOfDay(double ms)
{
    constexpr long long Day = 24LL * 3600 * 1000;
    // The time is floored first, then wrapped into one day. C++ keeps the sign of a negative
    // remainder, hence the correction: -1 ms becomes 86'399'999, shown as 23:59:59.999.
    long long t = static_cast<long long>(std::floor(ms)) % Day;
    if (t < 0)
        t += Day;
    char text[16];
    std::snprintf(
        text, sizeof text, "%02lld:%02lld:%02lld.%03lld", t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
    return text;
}

std::string VisibleText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes of 0x7F and above are not printable ASCII, so they are shown as hex like control
        // codes.
        if (c >= 0x20 && c < 0x7f)
            text.push_back(static_cast<char>(c));
        else if (c == '\r')
            text += "<CR>";
        else if (c == '\n')
            text += "<LF>";
        else if (c == '\t')
            text += "<TAB>";
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            text += hex;
        }
    }
    return text;
}

std::string HexText(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // A space goes only between bytes, and empty input gives an empty string.
        if (!text.empty())
            text.push_back(' ');
        text.push_back(Digits[c >> 4]);
        text.push_back(Digits[c & 15]);
    }
    return text;
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appended piece by piece: "\"" + std::string trips GCC 12's -Wrestrict at -O3.
std::string Quoted(std::string_view word)
{
    std::string text;
    text.reserve(word.size() + 2);
    text += '"';
    text += word;
    text += '"';
    return text;
}

} // namespace

std::optional<std::string> ParseHexBytes(std::string_view text, std::string* error)
{
    std::string bytes;
    std::size_t i = 0;
    // Commas and tabs separate like spaces, so "41,0D" and "41 0D" give the same bytes.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == ','; };
    while (i < text.size()) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !blank(text[end]))
            ++end;
        const std::string_view word = text.substr(i, end - i);
        // Every digit of a word is checked before its length, so "G1" is reported as not hex
        // rather than as odd.
        for (const char c : word) {
            if (HexDigit(c) < 0) {
                if (error)
                    *error = Quoted(word) + " ist keine Hex-Zahl: erlaubt sind 0-9 und A-F.";
                return std::nullopt;
            }
        }
        // A pair cannot span a blank: "4 1" fails on the word "4". "410D0A" gives the three bytes
        // 0x41, 0x0D and 0x0A.
        if (word.size() % 2 != 0) {
            if (error)
                *error = Quoted(word) + " hat eine ungerade Zahl von Hex-Ziffern: jedes Byte braucht zwei.";
            return std::nullopt;
        }
        for (std::size_t k = 0; k < word.size(); k += 2)
            bytes.push_back(static_cast<char>(HexDigit(word[k]) * 16 + HexDigit(word[k + 1])));
        i = end;
    }
    // Input of nothing but blanks counts as an error as well.
    if (bytes.empty()) {
        if (error)
            *error = "Keine Hex-Bytes eingegeben.";
        return std::nullopt;
    }
    return bytes;
}

std::string WithEnding(std::string_view text, SendEnding ending)
{
    std::string line(text);
    switch (ending) {
    case SendEnding::None: break;
    case SendEnding::Cr: line += '\r'; break;
    case SendEnding::Lf: line += '\n'; break;
    case SendEnding::CrLf: line += "\r\n"; break;
    }
    return line;
}

void SendHistory::add(const std::string& line)
{
    // Empty lines and a repeat of the newest are not stored, but the position still returns to
    // past the newest.
    if (!line.empty() && (lines_.empty() || lines_.back() != line)) {
        lines_.push_back(line);
        if (lines_.size() > max_)
            lines_.pop_front();
    }
    pos_ = lines_.size();
}

std::string SendHistory::up()
{
    if (lines_.empty())
        return {};
    // The position stops at the oldest line: with lines a and b, repeated up gives b, a, a.
    if (pos_ > 0)
        --pos_;
    return lines_[pos_];
}

std::string SendHistory::down()
{
    // Going down from past the newest stays there and gives an empty string, which empties the
    // edit line.
    if (pos_ < lines_.size())
        ++pos_;
    return pos_ < lines_.size() ? lines_[pos_] : std::string();
}

} // namespace korvalin::monitor
