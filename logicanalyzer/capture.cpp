#include "logicanalyzer/capture.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <utility>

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
    count_ = firstSeq_ = summarized_ = 0;
    pos_ = 0;
    started_ = running_ = true;
    start_ = first_ = end_ = t;
    autoStop_ = std::max<Picos>(autoStop, 0);
    limit_ = autoStop_ > 0 ? std::min(autoStop_, MaxSpan) : MaxSpan;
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
    summarize();
}

void Capture::stop(Picos t)
{
    if (!running_)
        return;
    running_ = false;
    end_ = std::max(end_, t);
    summarize();
}

void Capture::stopAt(Picos t)
{
    // The automatic stop ends the recording at its own time; the span's end at the edge that
    // would not fit.
    stop(autoStop_ > 0 && t - start_ >= autoStop_ ? start_ + autoStop_ : t);
}

void Capture::dropOldest(std::size_t pos)
{
    // Full: the oldest edge goes, and what it left on the lanes becomes the first levels.
    const std::uint64_t old = ring_[pos];
    firstLevels_ = static_cast<std::uint8_t>(old & LevelBits);
    first_ = start_ + static_cast<Picos>(old >> 8);
    ++firstSeq_;
}

void Capture::summarize()
{
    // A block's summary starts afresh at its first slot, so that a slot block the ring wrote
    // over tells only of its new edges; one the last call left half done goes on from its
    // value. Edges dropped before they were summarized need none. The ring is whole top
    // blocks, so that its wrap is a boundary of every level.
    static_assert(BlockEdges[0] == 1 << 4 && BlockEdges[1] == 1 << 8 && BlockEdges[2] == 1 << 12);
    std::uint64_t seq = std::max(summarized_, firstSeq_);
    if (seq >= count_)
        return;
    std::uint8_t* const b0 = changed_[0].data();
    std::uint8_t* const b1 = changed_[1].data();
    std::uint8_t* const b2 = changed_[2].data();
    const std::uint64_t* const ring = ring_.get();
    std::size_t at = slot(seq);
    std::uint8_t a0 = (at & 0xF) != 0 ? b0[at >> 4] : 0;
    std::uint8_t a1 = (at & 0xFF) != 0 ? b1[at >> 8] : 0;
    std::uint8_t a2 = (at & 0xFFF) != 0 ? b2[at >> 12] : 0;
    std::uint64_t before = seq == firstSeq_ ? firstLevels_ : ring[slot(seq - 1)];
    const auto mark = [&](std::uint64_t changes) {
        const auto change = static_cast<std::uint8_t>(changes & LevelBits);
        a0 |= change;
        a1 |= change;
        a2 |= change;
    };
    while (seq < count_) {
        if ((at & 0xF) == 0 && count_ - seq >= 16) {
            // A whole smallest block in one pass.
            const std::uint64_t* const words = ring + at;
            std::uint64_t changes = words[0] ^ before;
            for (std::size_t i = 1; i < 16; ++i)
                changes |= words[i] ^ words[i - 1];
            before = words[15];
            mark(changes);
            at += 16;
            seq += 16;
        } else {
            mark(ring[at] ^ before);
            before = ring[at];
            ++at;
            ++seq;
        }
        if ((at & 0xF) != 0)
            continue;
        b0[(at - 1) >> 4] = std::exchange(a0, 0);
        if ((at & 0xFF) != 0)
            continue;
        b1[(at - 1) >> 8] = std::exchange(a1, 0);
        if ((at & 0xFFF) != 0)
            continue;
        b2[(at - 1) >> 12] = std::exchange(a2, 0);
        if (at == capacity_)
            at = 0;
    }
    // The blocks under way hold what they have so far.
    if ((at & 0xF) != 0)
        b0[at >> 4] = a0;
    if ((at & 0xFF) != 0)
        b1[at >> 8] = a1;
    if ((at & 0xFFF) != 0)
        b2[at >> 12] = a2;
    summarized_ = count_;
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
    const std::uint64_t s0 = firstSeq_ + i0;
    const std::uint64_t s1 = firstSeq_ + std::min(i1, size());
    // Edges the blocks do not hold yet are looked at one by one.
    const std::uint64_t split = std::clamp(summarized_, s0, std::max(s0, s1));
    std::uint8_t mask = blocksChangesIn(s0, split);
    for (std::uint64_t seq = split; seq < s1 && mask != LevelBits; ++seq)
        mask |= changeAt(seq);
    return mask;
}

std::uint8_t Capture::blocksChangesIn(std::uint64_t s0, std::uint64_t s1) const
{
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
