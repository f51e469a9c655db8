#pragma once

#include "attiny85/core.h"

#include <cstdint>

// Arithmetic on a timer's prescaled clock: ticks at base + k * period.
namespace korvalin::avr::ticks {

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Ticks in (from, to].
constexpr std::int64_t between(Picos base, Picos period, Picos from, Picos to)
{
    if (period <= 0 || to <= from)
        return 0;
    return floorDiv(to - base, period) - floorDiv(from - base, period);
}

// The time of the n-th tick (n >= 1) after `after`.
constexpr Picos nthAfter(Picos base, Picos period, Picos after, std::int64_t n)
{
    return base + (floorDiv(after - base, period) + n) * period;
}

} // namespace korvalin::avr::ticks
