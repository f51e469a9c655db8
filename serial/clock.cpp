#include "serial/clock.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace korvalin {

std::int64_t SystemClock::counter()
{
#ifdef _WIN32
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
#else
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t {ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
#endif
}

std::int64_t SystemClock::frequency()
{
#ifdef _WIN32
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
#else
    return 1'000'000'000;
#endif
}

void SystemClock::clockStart()
{
    millisPerTick_ = 1000.0 / static_cast<double>(frequency());
    startCount_ = counter();
}

double SystemClock::clockMillis()
{
    return static_cast<double>(counter() - startCount_) * millisPerTick_;
}

void SystemClock::waitMillis(double ms)
{
    const double t0 = clockMillis();
    while (clockMillis() < t0 + ms) { }
}

void SystemClock::sleepMillis(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double SystemClock::now()
{
    return static_cast<double>(counter() - origin_) * originMillisPerTick_;
}

void SystemClock::waitUntil(double t)
{
    // Sleep through the bulk of a long wait and spin the last stretch: the scheduler may
    // oversleep by a fraction of a millisecond, the spin may not.
    constexpr double spinMs = 1.5;
    for (double left = t - now(); left > spinMs; left = t - now())
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left - spinMs));
    while (now() < t) { }
}

void TestClock::waitMillis(double ms)
{
    if (recording_)
        pauses_.push_back({Pause::Wait, ms});
    advance(ms);
}

void TestClock::sleepMillis(int ms)
{
    if (recording_)
        pauses_.push_back({Pause::Sleep, static_cast<double>(ms)});
    advance(ms);
}

void TestClock::waitUntil(double t)
{
    advance(t - now_);
}

} // namespace korvalin
