#include "logicanalyzer/capture.h"

#include <algorithm>
#include <bit>

namespace korvalin::logic {

const char* LaneName(int lane)
{
    static constexpr const char* Names[Lanes] = {"PB0", "PB1", "PB2", "PB3", "PB4", "RESET"};
    return lane >= 0 && lane < Lanes ? Names[lane] : "";
}

namespace {

constexpr std::size_t TopBlock = 4096;

// Bytes per edge with its share of the three block levels.
constexpr double BytesPerEdge = 8.0 + 1.0 / 16 + 1.0 / 256 + 1.0 / 4096;

std::size_t CapacityFor(std::size_t maxBytes)
{
    // Whole top blocks, so that every block level lines up with the ring's slots.
    const auto edges = static_cast<std::size_t>(static_cast<double>(maxBytes) / BytesPerEdge);
    return std::max(TopBlock, edges / TopBlock * TopBlock);
}

} // namespace

Capture::Capture(std::size_t maxBytes)
    : maxBytes_(maxBytes)
    , capacity_(CapacityFor(maxBytes))
{
}

std::size_t Capture::memoryBytes() const
{
    std::size_t bytes = capacity_ * sizeof(std::uint64_t);
    for (auto block : BlockEdges)
        bytes += capacity_ / block;
    return bytes;
}

void Capture::start(Picos t, std::uint8_t levels, Picos autoStop)
{
    // The ring's pages are touched only as edges arrive: a short capture takes little memory.
    if (ring_.capacity() < capacity_)
        ring_.reserve(capacity_);
    ring_.clear();
    for (std::size_t k = 0; k < SummaryLevels; ++k)
        changed_[k].assign(capacity_ / BlockEdges[k], 0);
    ++recording_;
    count_ = firstSeq_ = 0;
    pos_ = 0;
    started_ = running_ = true;
    start_ = first_ = end_ = t;
    autoStop_ = std::max<Picos>(autoStop, 0);
    firstLevels_ = levels_ = levels & LevelBits;
}

void Capture::advance(Picos t)
{
    if (!running_)
        return;
    if (autoStop_ > 0 && t - start_ >= autoStop_)
        stop(start_ + autoStop_);
    else
        end_ = std::max(end_, t);
}

void Capture::stop(Picos t)
{
    if (!running_)
        return;
    running_ = false;
    end_ = std::max(end_, t);
}

void Capture::record(Picos t, std::uint8_t now, bool onClock)
{
    t = std::max(t, end_);
    if (t - start_ >= MaxSpan) {
        stop(t);
        return;
    }
    const std::uint8_t change = now ^ levels_;
    const std::uint64_t word
        = (static_cast<std::uint64_t>(t - start_) << 8) | now | (onClock ? ClockBit : std::uint64_t {0});
    if (ring_.size() < capacity_) {
        ring_.push_back(word);
    } else {
        // Full: the oldest edge goes, and what it left on the lanes becomes the first levels.
        const std::uint64_t old = ring_[pos_];
        firstLevels_ = static_cast<std::uint8_t>(old & LevelBits);
        first_ = start_ + static_cast<Picos>(old >> 8);
        ++firstSeq_;
        ring_[pos_] = word;
    }
    for (std::size_t k = 0; k < SummaryLevels; ++k) {
        auto& block = changed_[k][pos_ / BlockEdges[k]];
        block = (pos_ % BlockEdges[k] == 0) ? change : static_cast<std::uint8_t>(block | change);
    }
    pos_ = pos_ + 1 == capacity_ ? 0 : pos_ + 1;
    ++count_;
    levels_ = now;
    end_ = t;
}

int Capture::lane(std::size_t i) const
{
    return std::countr_zero(static_cast<unsigned>(levelsAfter(i) ^ levelsBefore(i)));
}

std::size_t Capture::edgesUpTo(Picos t) const
{
    std::size_t lo = 0;
    std::size_t hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (time(mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::uint8_t Capture::levelsAt(Picos t) const
{
    const std::size_t n = edgesUpTo(t);
    return n == 0 ? firstLevels_ : levelsAfter(n - 1);
}

std::uint8_t Capture::changeAt(std::uint64_t seq) const
{
    const auto before = seq == firstSeq_ ? firstLevels_ : ring_[slot(seq - 1)];
    return static_cast<std::uint8_t>((ring_[slot(seq)] ^ before) & LevelBits);
}

std::uint8_t Capture::changesIn(std::size_t i0, std::size_t i1) const
{
    std::uint64_t s0 = firstSeq_ + i0;
    std::uint64_t s1 = firstSeq_ + std::min(i1, size());
    std::uint8_t mask = 0;
    // Single edges up to the first block boundary at either end, then blocks of each size
    // up to the next size's boundary, then whole top blocks.
    std::uint64_t unit = 1;
    const auto take = [&](std::uint64_t seq, int level) {
        mask |= level < 0 ? changeAt(seq) : changed_[static_cast<std::size_t>(level)][slot(seq) / unit];
    };
    for (int k = 0; k < SummaryLevels && s0 < s1 && mask != LevelBits; ++k) {
        const std::uint64_t block = BlockEdges[static_cast<std::size_t>(k)];
        while (s0 < s1 && s0 % block != 0) {
            take(s0, k - 1);
            s0 += unit;
        }
        while (s1 > s0 && s1 % block != 0) {
            s1 -= unit;
            take(s1, k - 1);
        }
        unit = block;
    }
    for (; s0 < s1 && mask != LevelBits; s0 += unit)
        take(s0, SummaryLevels - 1);
    return mask;
}

} // namespace korvalin::logic
