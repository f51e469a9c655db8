#pragma once

#include "attiny85/picos.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvalin::logic {

using avr::Picos;

// The lanes: the chip's six pins PB0..PB4 and RESET, which is PB5.
constexpr int Lanes = 6;
constexpr int ResetLane = 5;
// "PB0".."PB4", "RESET".
const char* LaneName(int lane);

// The edges of the kit's pins in time, in a ring of bounded memory that drops the oldest
// edges once it is full and counts them.
//
// Each edge is one 64-bit word: its time since the start in picoseconds (56 bits, about 20
// hours) and the levels of all lanes after it, so that the levels at any time are one binary
// search away. Beside the ring, blocks of 16, 256 and 4096 edges keep which lanes changed in
// them: a pixel column of the view asks which lanes change across millions of edges in a
// few dozen steps, so that a one-cycle pulse shows at every zoom.
//
//     Capture c;
//     c.start(t0, levels);
//     c.edge(0, true, t1, true); // PB0 rises at t1, on the chip's clock
//     c.stop(t2);
class Capture {
public:
    static constexpr std::size_t DefaultBytes = std::size_t {64} << 20;
    static constexpr Picos MaxSpan = Picos {1} << 56;

    explicit Capture(std::size_t maxBytes = DefaultBytes);

    // Forgets everything and records from time t with the lanes at `levels` (bit n: lane n).
    // A non-zero autoStop ends the recording by itself that long after t.
    void start(Picos t, std::uint8_t levels, Picos autoStop = 0);
    // A lane's level from time t on; t never goes backwards. `onClock`: the chip's clock made
    // the change, so its time lies on the clock's grid (the VCD's time unit keeps those exact).
    void edge(int lane, bool high, Picos t, bool onClock)
    {
        const auto bit = static_cast<std::uint8_t>(1u << lane);
        const struct {
            Picos t;
            std::uint8_t levels;
            bool onClock;
        } change[1] = {{t, static_cast<std::uint8_t>(high ? levels_ | bit : levels_ & ~bit), onClock}};
        append(change);
    }
    // Changes in time order, each with the levels of all lanes after it (members t, levels,
    // onClock), one lane changing at a time. This runs at every edge of the chip: a word goes
    // into the ring, and the blocks' summaries follow in bulk when time is advanced or the
    // recording stops.
    template<class Changes> void append(const Changes& changes)
    {
        if (!running_)
            return;
        // In locals: a store into the ring could alias the members.
        std::uint64_t* const ring = ring_.get();
        const std::size_t capacity = capacity_;
        const Picos start = start_;
        const Picos limit = limit_;
        std::size_t pos = pos_;
        std::uint64_t count = count_;
        Picos end = end_;
        std::uint8_t levels = levels_;
        Picos stopAt = -1;
        for (const auto& change : changes) {
            const auto now = static_cast<std::uint8_t>(change.levels & LevelBits);
            if (now == levels)
                continue;
            const Picos t = change.t < end ? end : change.t;
            // One compare covers both ends of a recording: the automatic stop and the span a
            // word can hold.
            if (t - start >= limit) {
                stopAt = t;
                break;
            }
            if (count >= capacity)
                dropOldest(pos);
            ring[pos] = (static_cast<std::uint64_t>(t - start) << 8) | now | (change.onClock ? ClockBit : 0);
            pos = pos + 1 == capacity ? 0 : pos + 1;
            ++count;
            levels = now;
            end = t;
        }
        pos_ = pos;
        count_ = count;
        end_ = end;
        levels_ = levels;
        if (stopAt >= 0)
            this->stopAt(stopAt);
    }
    // Time went on to t without an edge: the known span grows, and the automatic stop comes.
    // The blocks' summaries catch up with the edges here and at stop().
    void advance(Picos t);
    void stop(Picos t);

    bool running() const { return running_; }
    bool empty() const { return !started_; }
    std::size_t maxBytes() const { return maxBytes_; }
    // The memory the ring and its blocks take when full; never more than maxBytes().
    std::size_t memoryBytes() const;
    std::size_t capacity() const { return capacity_; }

    // What is kept: the levels from firstTime() to endTime(), with the edges in between.
    // After a drop the first time is that of the newest dropped edge.
    Picos startTime() const { return start_; }
    Picos firstTime() const { return first_; }
    Picos endTime() const { return end_; }
    std::uint8_t firstLevels() const { return firstLevels_; }
    std::uint8_t levels() const { return levels_; }
    std::size_t size() const { return static_cast<std::size_t>(count_ - firstSeq_); }
    std::uint64_t dropped() const { return firstSeq_; }
    // Counts the starts: a reader of the edges knows a new recording by it.
    std::uint64_t recording() const { return recording_; }

    // Edge i of the kept ones, oldest first.
    Picos time(std::size_t i) const { return start_ + static_cast<Picos>(word(i) >> 8); }
    std::uint8_t levelsAfter(std::size_t i) const { return static_cast<std::uint8_t>(word(i) & LevelBits); }
    std::uint8_t levelsBefore(std::size_t i) const { return i == 0 ? firstLevels_ : levelsAfter(i - 1); }
    bool onClock(std::size_t i) const { return (word(i) & ClockBit) != 0; }
    // The lane that changed at edge i.
    int lane(std::size_t i) const;

    // The number of kept edges at or before t: the index of the first edge after t.
    std::size_t edgesUpTo(Picos t) const;
    std::uint8_t levelsAt(Picos t) const;
    // The lanes that change in edges [i0, i1), as bits.
    std::uint8_t changesIn(std::size_t i0, std::size_t i1) const;

private:
    static constexpr std::uint64_t LevelBits = 0x3F;
    static constexpr std::uint64_t ClockBit = 0x40;
    static constexpr int SummaryLevels = 3; // blocks of 16, 256 and 4096 edges
    static constexpr std::array<std::uint64_t, SummaryLevels> BlockEdges {16, 256, 4096};

    std::uint64_t word(std::size_t i) const { return ring_[slot(firstSeq_ + i)]; }
    std::size_t slot(std::uint64_t seq) const { return static_cast<std::size_t>(seq % capacity_); }
    std::uint8_t changeAt(std::uint64_t seq) const;
    std::uint8_t blocksChangesIn(std::uint64_t s0, std::uint64_t s1) const;
    void dropOldest(std::size_t pos);
    void stopAt(Picos t);
    void summarize();

    std::size_t maxBytes_;
    std::size_t capacity_;
    struct Free {
        void operator()(std::uint64_t* p) const;
    };
    std::unique_ptr<std::uint64_t[], Free> ring_; // allocated at the first start
    std::array<std::vector<std::uint8_t>, SummaryLevels> changed_;
    std::uint64_t count_ = 0; // edges recorded since the start
    std::uint64_t firstSeq_ = 0; // the oldest kept edge; as many were dropped
    std::uint64_t summarized_ = 0; // the edges before this one are in the blocks
    std::size_t pos_ = 0; // the ring slot of the next edge
    std::uint64_t recording_ = 0;

    bool started_ = false;
    bool running_ = false;
    Picos start_ = 0;
    Picos first_ = 0;
    Picos end_ = 0;
    Picos autoStop_ = 0;
    Picos limit_ = MaxSpan; // the recording ends at this time after the start
    std::uint8_t firstLevels_ = 0;
    std::uint8_t levels_ = 0;
};

} // namespace korvalin::logic
