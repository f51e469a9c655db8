#include "logicanalyzer/uartdecode.h"

#include <algorithm>
#include <cmath>

namespace korvalin::logic {

UartTrace::UartTrace(int lane, const UartFormat& format)
    : lane_(lane)
    , format_(format)
{
}

void UartTrace::setFormat(const UartFormat& format)
{
    if (format == format_)
        return;
    format_ = format;
    bytes_.clear();
    recording_ = 0; // decode again from the first kept edge
}

void UartTrace::update(const Capture& capture)
{
    if (capture.empty() || format_.baud <= 0)
        return;
    if (recording_ != capture.recording() || next_ < capture.dropped()) {
        recording_ = capture.recording();
        bytes_.clear();
        next_ = capture.dropped();
    }
    while (!bytes_.empty() && bytes_.front().start < capture.firstTime())
        bytes_.pop_front();

    const auto bit = static_cast<std::uint8_t>(1u << lane_);
    const double bitPs = 1e12 / format_.baud;
    const bool parity = format_.parity != 'N';
    const int dataBits = std::clamp(format_.dataBits, 5, 8);
    const int frameBits = 1 + dataBits + (parity ? 1 : 0); // up to the stop bit
    const std::size_t size = capture.size();
    std::size_t i = static_cast<std::size_t>(next_ - capture.dropped());

    for (;;) {
        // The next falling edge on the lane: a start bit, if it is still low in its middle.
        while (i < size && !((capture.levelsBefore(i) & bit) && !(capture.levelsAfter(i) & bit)))
            ++i;
        if (i == size)
            break;
        const Picos start = capture.time(i);
        const auto at = [&](double bits) { return start + static_cast<Picos>(std::llround(bits * bitPs)); };
        if (at(frameBits + 0.5) > capture.endTime())
            break; // not complete yet: taken up again from this edge
        // Levels at rising sample times: one walk forward over the edges.
        std::size_t j = i + 1;
        const auto level = [&](Picos t) {
            while (j < size && capture.time(j) <= t)
                ++j;
            return (capture.levelsBefore(j) & bit) != 0;
        };
        if (level(at(0.5))) {
            i = j; // a glitch
            continue;
        }
        int value = 0;
        int ones = 0;
        for (int b = 0; b < dataBits; ++b) {
            const bool one = level(at(1.5 + b));
            value |= one ? 1 << b : 0;
            ones += one;
        }
        bool parityError = false;
        if (parity) {
            const bool p = level(at(dataBits + 1.5));
            switch (format_.parity) {
            case 'E': parityError = ((ones + p) & 1) != 0; break;
            case 'O': parityError = ((ones + p) & 1) == 0; break;
            case 'M': parityError = !p; break;
            case 'S': parityError = p; break;
            default: break;
            }
        }
        const bool stopHigh = level(at(frameBits + 0.5));
        bytes_.push_back({start, at(frameBits + 1), static_cast<std::uint8_t>(value), !stopHigh, parityError});
        // After a low stop bit the next falling edge comes only after the line rose again.
        i = j;
    }
    next_ = capture.dropped() + i;
}

std::pair<std::size_t, std::size_t> UartTrace::visible(Picos t0, Picos t1) const
{
    const auto first
        = std::partition_point(bytes_.begin(), bytes_.end(), [t0](const UartByte& b) { return b.end <= t0; });
    const auto last = std::partition_point(first, bytes_.end(), [t1](const UartByte& b) { return b.start < t1; });
    return {static_cast<std::size_t>(first - bytes_.begin()), static_cast<std::size_t>(last - bytes_.begin())};
}

} // namespace korvalin::logic
