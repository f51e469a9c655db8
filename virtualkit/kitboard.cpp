#include "virtualkit/kitboard.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace korvalin {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

} // namespace

KitBoard::KitBoard(double t0)
    : t_(t0)
{
}

double KitBoard::potVolts(double t) const
{
    if (potManual_)
        return *potManual_;
    return Vcc / 2 + 2.0 * std::sin(2 * std::numbers::pi * t / PotPeriodMs);
}

void KitBoard::pb0Outside(double& v, double& g) const
{
    const double lineV = lineHigh_ ? Vcc : 0;
    g = 1 / LineKOhm + (pullUp(0) ? 1 / PullUpKOhm : 0);
    v = (lineV / LineKOhm + (pullUp(0) ? Vcc / PullUpKOhm : 0)) / g;
}

KitBoard::Source KitBoard::capSource() const
{
    double va = 0;
    double ga = 0;
    if (output(0)) {
        va = high(0) ? Vcc : 0;
        ga = 1 / FilterKOhm;
    } else {
        double gs = 0;
        pb0Outside(va, gs);
        ga = 1 / (FilterKOhm + 1 / gs);
    }
    const double gb = pullUp(4) ? 1 / PullUpKOhm : 0;
    const double g = ga + gb;
    if (g == 0)
        return {vc_, Infinity};
    return {(ga * va + gb * Vcc) / g, FilterMicroFarad / g};
}

double KitBoard::relax(double v, const Source& s, double dt)
{
    if (s.tau == Infinity || dt <= 0)
        return v;
    return s.v + (v - s.v) * std::exp(-dt / s.tau);
}

void KitBoard::advance(double t)
{
    if (t <= t_)
        return;
    if (output(4))
        vc_ = high(4) ? Vcc : 0; // the pin driver charges 1 uF through some 25 Ohm in microseconds
    else
        vc_ = relax(vc_, capSource(), t - t_);
    t_ = t;
}

void KitBoard::setLine(double t, bool mosiHigh)
{
    advance(t);
    lineHigh_ = mosiHigh;
}

void KitBoard::setDrive(double t, int pin, avr::PinDrive d)
{
    if (pin < 0 || pin >= static_cast<int>(drive_.size()))
        return;
    advance(t);
    drive_[static_cast<std::size_t>(pin)] = d;
    if (pin == 4 && output(4))
        vc_ = high(4) ? Vcc : 0;
}

double KitBoard::volts(double t, int pin)
{
    t = clampTime(t);
    advance(t);
    switch (pin) {
    case 0:
        if (output(0))
            return high(0) ? Vcc : 0;
        {
            double vs = 0;
            double gs = 0;
            pb0Outside(vs, gs);
            const double gf = 1 / FilterKOhm;
            return (gs * vs + gf * vc_) / (gs + gf);
        }
    case 3: {
        if (output(3))
            return high(3) ? Vcc : 0;
        const double gu = pullUp(3) ? 1 / PullUpKOhm : 0;
        return (potVolts(t) / PotKOhm + gu * Vcc) / (1 / PotKOhm + gu);
    }
    case 4: return vc_;
    default: return 0;
    }
}

} // namespace korvalin
