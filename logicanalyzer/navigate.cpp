#include "logicanalyzer/navigate.h"

#include <algorithm>
#include <limits>

namespace korvalin::logic {

namespace {

bool changes(const Capture& c, int lane, std::size_t i0, std::size_t i1)
{
    return (c.changesIn(i0, i1) >> lane) & 1;
}

} // namespace

std::optional<Picos> NextEdge(const Capture& capture, int lane, Picos t)
{
    const std::size_t n = capture.size();
    std::size_t from = capture.edgesUpTo(t);
    // Windows that double in size find the block with the edge in a few summary lookups; the
    // halves of that window then lead to the edge itself.
    std::size_t width = 16;
    while (from < n && !changes(capture, lane, from, std::min(n, from + width))) {
        from += width;
        width *= 2;
    }
    if (from >= n)
        return std::nullopt;
    std::size_t to = std::min(n, from + width);
    while (to - from > 1) {
        const std::size_t mid = from + (to - from) / 2;
        if (changes(capture, lane, from, mid))
            to = mid;
        else
            from = mid;
    }
    return capture.time(from);
}

std::optional<Picos> PreviousEdge(const Capture& capture, int lane, Picos t)
{
    if (capture.empty())
        return std::nullopt;
    // The edges strictly before t.
    std::size_t to = capture.edgesUpTo(t - 1);
    std::size_t width = 16;
    while (to > 0 && !changes(capture, lane, to - std::min(to, width), to)) {
        to -= std::min(to, width);
        width *= 2;
    }
    if (to == 0)
        return std::nullopt;
    std::size_t from = to - std::min(to, width);
    while (to - from > 1) {
        const std::size_t mid = from + (to - from) / 2;
        if (changes(capture, lane, mid, to))
            from = mid;
        else
            to = mid;
    }
    return capture.time(from);
}

const UartByte* NextByte(const UartTrace& trace, Picos t)
{
    const auto& bytes = trace.bytes();
    const auto it = std::partition_point(bytes.begin(), bytes.end(), [t](const UartByte& b) { return b.start <= t; });
    return it == bytes.end() ? nullptr : &*it;
}

const UartByte* PreviousByte(const UartTrace& trace, Picos t)
{
    const auto& bytes = trace.bytes();
    const auto it = std::partition_point(bytes.begin(), bytes.end(), [t](const UartByte& b) { return b.start < t; });
    return it == bytes.begin() ? nullptr : &*std::prev(it);
}

std::optional<TextMatch> FindText(const std::vector<const UartTrace*>& traces, std::string_view text, Picos t)
{
    if (text.empty())
        return std::nullopt;
    const auto findIn = [&](const UartTrace& trace, Picos after) -> std::optional<TextMatch> {
        const auto& bytes = trace.bytes();
        auto i = static_cast<std::size_t>(std::partition_point(bytes.begin(), bytes.end(), [after](const UartByte& b) {
            return b.start <= after;
        }) - bytes.begin());
        for (; i + text.size() <= bytes.size(); ++i) {
            std::size_t k = 0;
            while (k < text.size() && !bytes[i + k].framingError && !bytes[i + k].parityError
                && bytes[i + k].value == static_cast<std::uint8_t>(text[k]))
                ++k;
            if (k == text.size())
                return TextMatch {bytes[i].start, bytes[i + k - 1].end, &trace};
        }
        return std::nullopt;
    };
    const auto earliest = [&](Picos after) {
        std::optional<TextMatch> best;
        for (const auto* trace : traces)
            if (const auto m = findIn(*trace, after); m && (!best || m->start < best->start))
                best = m;
        return best;
    };
    if (auto m = earliest(t))
        return m;
    return earliest(std::numeric_limits<Picos>::min());
}

Picos FollowRight(const Capture& capture, Picos span)
{
    if (capture.size() == 0)
        return capture.endTime();
    const Picos last = capture.time(capture.size() - 1);
    return std::min(capture.endTime(), last + span / 5);
}

} // namespace korvalin::logic
