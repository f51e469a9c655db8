#include "virtualkit/uart.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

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

std::vector<LevelChange> FrameEdges(const UartFrame& frame)
{
    std::vector<LevelChange> out;
    bool previous = true;
    const int slots = 1 + dataBits(frame.format) + parityBits(frame.format) + 1;
    for (int i = 0; i < slots; ++i) {
        const double at = frame.start + i * frame.bitMillis();
        const bool level = frame.level(at + frame.bitMillis() / 2);
        if (level != previous)
            out.push_back({at, level});
        previous = level;
    }
    return out;
}

UartLineDecoder::UartLineDecoder(const UartReceiver& rx)
    : rx_(rx)
{
}

void UartLineDecoder::setReceiver(const UartReceiver& rx)
{
    rx_ = rx;
    base_ = level();
    edges_.clear();
    idleFrom_ = -1e300;
}

void UartLineDecoder::edge(double t, bool high)
{
    if (high != level())
        edges_.push_back({t, high});
}

bool UartLineDecoder::levelAt(double t) const
{
    // The last change at or before t holds the line.
    auto it = std::upper_bound(edges_.begin(), edges_.end(), t, [](double v, const Edge& e) { return v < e.t; });
    return it == edges_.begin() ? base_ : std::prev(it)->high;
}

const UartLineDecoder::Edge* UartLineDecoder::nextStart() const
{
    for (const auto& e : edges_)
        if (!e.high && e.t >= idleFrom_)
            return &e;
    return nullptr;
}

double UartLineDecoder::completion(double start) const
{
    const int bits = dataBits(rx_.format) + parityBits(rx_.format);
    return start + rx_.latencyMs + (1.5 + bits) * rx_.bitMillis;
}

double UartLineDecoder::nextEvent() const
{
    const Edge* start = nextStart();
    return start ? completion(start->t) : std::numeric_limits<double>::infinity();
}

void UartLineDecoder::advance(double t, std::vector<UartChar>& out)
{
    const double bit = rx_.bitMillis;
    const int d = dataBits(rx_.format);
    while (const Edge* start = nextStart()) {
        const double done = completion(start->t);
        if (done > t)
            break;
        const double origin = start->t + rx_.latencyMs;
        if (levelAt(origin + bit / 2)) {
            // A glitch rather than a start bit: look for the next fall after it.
            idleFrom_ = std::nextafter(start->t, std::numeric_limits<double>::infinity());
            continue;
        }
        unsigned value = 0;
        for (int i = 0; i < d; ++i)
            if (levelAt(origin + (1.5 + i) * bit))
                value |= 1u << i;
        out.push_back({static_cast<std::uint8_t>(value), start->t, done});
        idleFrom_ = done;
    }
    // Changes before idleFrom_ are of no more use but for the level they leave.
    auto keep
        = std::lower_bound(edges_.begin(), edges_.end(), idleFrom_, [](const Edge& e, double v) { return e.t < v; });
    if (keep != edges_.begin()) {
        base_ = std::prev(keep)->high;
        edges_.erase(edges_.begin(), keep);
    }
}

std::vector<UartChar> UartReceive(std::span<const UartFrame> frames, const UartReceiver& rx)
{
    UartLineDecoder decoder(rx);
    for (const auto& f : frames)
        for (const auto& e : FrameEdges(f))
            decoder.edge(e.t, e.high);
    std::vector<UartChar> out;
    decoder.advance(std::numeric_limits<double>::infinity(), out);
    return out;
}

} // namespace korvalin
