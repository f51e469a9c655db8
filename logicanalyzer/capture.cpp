#include "logicanalyzer/capture.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace korvalin::logic {

const char* LaneName(int lane)
{
    static constexpr const char* Names[Lanes] = {"PB0", "PB1", "PB2", "PB3", "PB4", "RESET"};
    return lane >= 0 && lane < Lanes ? Names[lane] : "";
}

namespace {

constexpr std::size_t TopBlock = 4096;
// A large ring lives in 2 MiB pages: a page fault per 256 Ki edges instead of per 512 while
// the chip runs and records.
constexpr std::size_t HugePage = std::size_t {2} << 20;

std::size_t Granule(std::size_t maxBytes)
{
    return maxBytes >= 8 * HugePage ? HugePage : TopBlock * sizeof(std::uint64_t);
}

std::size_t CapacityFor(std::size_t maxBytes)
{
    // The blocks take 1/16 + 1/256 + 1/4096 byte per edge beside the ring's 8; the ring
    // is whole granules, which are whole top blocks, so that every block level lines up
    // with the ring's slots.
    const double blockShare = 1.0 / 16 + 1.0 / 256 + 1.0 / 4096;
    const auto ringBytes = static_cast<double>(maxBytes) * 8 / (8 + blockShare);
    const std::size_t granule = Granule(maxBytes);
    const std::size_t whole = static_cast<std::size_t>(ringBytes) / granule * granule;
    return std::max(TopBlock, whole / sizeof(std::uint64_t));
}

} // namespace

void Capture::Free::operator()(std::uint64_t* p) const
{
    std::free(p);
}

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
    if (!ring_) {
        const std::size_t bytes = capacity_ * sizeof(std::uint64_t);
        void* memory = nullptr;
        if (posix_memalign(&memory, Granule(maxBytes_), bytes) != 0)
            throw std::bad_alloc();
        if (Granule(maxBytes_) == HugePage)
            ::madvise(memory, bytes, MADV_HUGEPAGE); // a hint: small pages work too
        ring_.reset(static_cast<std::uint64_t*>(memory));
    }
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
    if (count_ < capacity_) {
        ring_[pos_] = word;
    } else {
        // Full: the oldest edge goes, and what it left on the lanes becomes the first levels.
        const std::uint64_t old = ring_[pos_];
        firstLevels_ = static_cast<std::uint8_t>(old & LevelBits);
        first_ = start_ + static_cast<Picos>(old >> 8);
        ++firstSeq_;
        ring_[pos_] = word;
    }
    // Shifts, not divisions: this runs at every edge of the chip.
    static_assert(BlockEdges[0] == 1 << 4 && BlockEdges[1] == 1 << 8 && BlockEdges[2] == 1 << 12);
    const auto mark = [this, change](std::size_t level, int shift) {
        auto& block = changed_[level][pos_ >> shift];
        block = (pos_ & ((std::size_t {1} << shift) - 1)) == 0 ? change : static_cast<std::uint8_t>(block | change);
    };
    mark(0, 4);
    mark(1, 8);
    mark(2, 12);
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
