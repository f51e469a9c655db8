#pragma once

#include <cstdint>
#include <vector>

namespace korvalin {

// The program's only time base. Every timed step on the lines goes through it, so that a
// test clock can stand in and make a 150-second upload run in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;

    virtual void clockStart() = 0;
    // Milliseconds since the last clockStart, with fractions.
    virtual double clockMillis() = 0;
    // Spins until at least `ms` have passed; never sleeps, never yields to the event loop.
    virtual void waitMillis(double ms) = 0;
    // The system's sleep in whole milliseconds (only between the steps of an upload).
    virtual void sleepMillis(int ms) = 0;

    // Monotonic milliseconds from a fixed origin that clockStart does not move: the time base
    // of the line models, whose events may come before and after a clockStart.
    virtual double now() = 0;
    // Returns once now() >= t. Line models wait with it for a byte's arrival or a read
    // time-out; it may sleep for the long part of the wait.
    virtual void waitUntil(double t) = 0;
};

// Monotonic clock with nanosecond ticks; waitMillis busy-waits on it.
class SystemClock final : public Clock {
public:
    void clockStart() override;
    double clockMillis() override;
    void waitMillis(double ms) override;
    void sleepMillis(int ms) override;
    double now() override;
    void waitUntil(double t) override;

    double millisPerTick() const { return millisPerTick_; }

private:
    static std::int64_t counter();
    static std::int64_t frequency();

    double millisPerTick_ = 0.000838;
    std::int64_t startCount_ = 0;
    const std::int64_t origin_ = counter();
    const double originMillisPerTick_ = 1000.0 / static_cast<double>(frequency());
};

// Time that advances only when asked to wait: waits, sleeps and read time-outs take no
// real time, and every one is exact, so tests can assert the timing of a run.
class TestClock final : public Clock {
public:
    void clockStart() override { start_ = now_; }
    double clockMillis() override { return now_ - start_; }
    void waitMillis(double ms) override;
    void sleepMillis(int ms) override;
    double now() override { return now_; }
    void waitUntil(double t) override;

    void advance(double ms) { now_ += ms > 0 ? ms : 0; }

    // Every waitMillis and sleepMillis argument, in order, while recording is on.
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
