#pragma once

#include <cstdint>
#include <vector>

namespace korvalin {

// The program's only time base. Every timed step on the lines goes through it, so that a
// test clock can stand in and make a 150-second upload run in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;

    virtual void ClockStart() = 0;
    // Milliseconds since the last ClockStart, with fractions.
    virtual double ClockMillis() = 0;
    // Spins until at least `ms` have passed; never sleeps, never yields to the event loop.
    virtual void WaitMillis(double ms) = 0;
    // The system's sleep in whole milliseconds (only between the steps of an upload).
    virtual void SleepMillis(int ms) = 0;

    // Monotonic milliseconds from a fixed origin that ClockStart does not move: the time base
    // of the line models, whose events may come before and after a ClockStart.
    virtual double Now() = 0;
    // Returns once Now() >= t. Line models wait with it for a byte's arrival or a read
    // time-out; it may sleep for the long part of the wait.
    virtual void WaitUntil(double t) = 0;
};

// Monotonic clock with nanosecond ticks; WaitMillis busy-waits on it.
class SystemClock final : public Clock {
public:
    void ClockStart() override;
    double ClockMillis() override;
    void WaitMillis(double ms) override;
    void SleepMillis(int ms) override;
    double Now() override;
    void WaitUntil(double t) override;

    double millisPerTick() const { return MillisPerTick; }

private:
    static std::int64_t counter();
    static std::int64_t frequency();

    double MillisPerTick = 0.000838;
    std::int64_t StartCount = 0;
    const std::int64_t origin_ = counter();
    const double originMillisPerTick_ = 1000.0 / static_cast<double>(frequency());
};

// Time that advances only when asked to wait: waits, sleeps and read time-outs take no
// real time, and every one is exact, so tests can assert the timing of a run.
class TestClock final : public Clock {
public:
    void ClockStart() override { start_ = now_; }
    double ClockMillis() override { return now_ - start_; }
    void WaitMillis(double ms) override;
    void SleepMillis(int ms) override;
    double Now() override { return now_; }
    void WaitUntil(double t) override;

    void advance(double ms) { now_ += ms > 0 ? ms : 0; }

    // Every WaitMillis and SleepMillis argument, in order, while recording is on.
    struct Pause {
        enum Kind { Wait, Sleep } kind;
        double ms;
        bool operator==(const Pause&) const = default;
    };
    void recordPauses(bool on) { recording_ = on; }
    const std::vector<Pause>& pauses() const { return pauses_; }
    void clearPauses() { pauses_.clear(); }

private:
    double now_ = 0;
    double start_ = 0;
    bool recording_ = false;
    std::vector<Pause> pauses_;
};

} // namespace korvalin
