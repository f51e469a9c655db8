#pragma once

#include <cmath>
#include <cstdint>

// Time as the engine, the kit and the logic analyzer share it: whole picoseconds, on which
// every clock the chip can run at (down to the PLL's 64 MHz) has its edges exactly. The kit's
// outer clock still counts double milliseconds; this is where the two meet.
namespace korvalin::avr {

using Picos = std::int64_t; // engine time in picoseconds since power-on (106 days fit)

constexpr Picos PicosPerMs = 1'000'000'000;

// The nearest picosecond: a kit time that went through a double lands on the grid it came from.
inline Picos FromMillis(double ms)
{
    return static_cast<Picos>(std::llround(ms * static_cast<double>(PicosPerMs)));
}
constexpr double ToMillis(Picos t)
{
    return static_cast<double>(t) / static_cast<double>(PicosPerMs);
}
// For constants in tests and tables: truncates.
constexpr Picos ms(double m)
{
    return static_cast<Picos>(m * 1e9);
}
constexpr Picos us(double u)
{
    return static_cast<Picos>(u * 1e6);
}

} // namespace korvalin::avr
