#include "virtualkit/uart.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace korvalin {

namespace {

int dataBits(const LineSettings& f)
{
    return std::clamp(f.dataBits, 5, 8);
}

int parityBits(const LineSettings& f)
{
    return f.parity == 'N' ? 0 : 1;
}

bool parityLevel(const LineSettings& f, std::uint8_t data)
{
    const bool odd = std::popcount(data) % 2 == 1;
    switch (f.parity) {
    case 'E': return odd; // makes the count of ones even
    case 'O': return !odd;
    case 'M': return true;
    default: return false; // 'S'
    }
}

} // namespace

double UartFrame::end() const
{
    return start + (1 + dataBits(format) + parityBits(format) + format.stopBits10 / 10.0) * bitMillis();
}

bool UartFrame::level(double t) const
{
    if (t < start || t >= end())
        return true;
    const int bit = static_cast<int>(std::floor((t - start) / bitMillis()));
    const int d = dataBits(format);
    const auto data = static_cast<std::uint8_t>(byte & ((1u << d) - 1));
    if (bit == 0)
        return false;
    if (bit <= d)
        return (data >> (bit - 1)) & 1;
    if (bit == d + 1 && parityBits(format))
        return parityLevel(format, data);
    return true;
}

std::vector<UartChar> UartReceive(std::span<const UartFrame> frames, const UartReceiver& rx)
{
    auto levelAt = [&](double t) {
        // The last frame starting at or before t is the only one that can hold it.
        auto it = std::upper_bound(
            frames.begin(), frames.end(), t, [](double v, const UartFrame& f) { return v < f.start; });
        return it == frames.begin() ? true : std::prev(it)->level(t);
    };

    // Every high-to-low step on the wire: start bits after a high line, and data or parity
    // bits of 0 after a 1.
    std::vector<double> falls;
    bool previousHigh = true;
    double previousEnd = -1e300;
    for (const auto& f : frames) {
        if (f.start > previousEnd)
            previousHigh = true; // idle line between frames
        if (previousHigh)
            falls.push_back(f.start);
        const int slots = 1 + dataBits(f.format) + parityBits(f.format);
        for (int i = 1; i < slots; ++i) {
            const double at = f.start + i * f.bitMillis();
            const bool before = f.level(f.start + (i - 0.5) * f.bitMillis());
            if (before && !f.level(f.start + (i + 0.5) * f.bitMillis()))
                falls.push_back(at);
        }
        previousHigh = true; // stop bits
        previousEnd = f.end();
    }

    const double bit = rx.bitMillis;
    const int d = dataBits(rx.format);
    std::vector<UartChar> out;
    double idleFrom = -1e300;
    for (double edge : falls) {
        const double origin = edge + rx.latencyMs;
        if (edge < idleFrom || levelAt(origin + bit / 2))
            continue; // still busy with a character, or a glitch rather than a start bit
        unsigned value = 0;
        for (int i = 0; i < d; ++i)
            if (levelAt(origin + (1.5 + i) * bit))
                value |= 1u << i;
        const double stopMiddle = origin + (1.5 + d + parityBits(rx.format)) * bit;
        out.push_back({static_cast<std::uint8_t>(value), edge, stopMiddle});
        idleFrom = stopMiddle;
    }
    return out;
}

} // namespace korvalin
