#include "virtualkit/kitboard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvalin {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// One affine step v -> a * v + b; a PWM period is three of them in a row.
struct Affine {
    double a = 1;
    double b = 0;
    Affine then(const Affine& next) const { return {next.a * a, next.a * b + next.b}; }
};

} // namespace

KitBoard::KitBoard(double t0)
    : t_(t0)
{
}

double KitBoard::potVolts(double t) const
{
    return Vcc / 2 + 2.0 * std::sin(2 * std::numbers::pi * t / PotPeriodMs);
}

void KitBoard::pb0Outside(double& v, double& g) const
{
    const double lineV = pins_.mosi ? Vcc : 0;
    g = 1 / LineKOhm + (pullUp(0) ? 1 / PullUpKOhm : 0);
    v = (lineV / LineKOhm + (pullUp(0) ? Vcc / PullUpKOhm : 0)) / g;
}

KitBoard::Source KitBoard::capSource(std::optional<bool> pb0Driven) const
{
    double va = 0;
    double ga = 0;
    if (pb0Driven) {
        va = *pb0Driven ? Vcc : 0;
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

std::int64_t KitBoard::periodOf(double t) const
{
    return static_cast<std::int64_t>(std::floor(((t - pwmStart_) / PwmTickMs + 255) / 510));
}

double KitBoard::topTime(std::int64_t period) const
{
    return pwmStart_ + (510.0 * static_cast<double>(period) - 255) * PwmTickMs;
}

int KitBoard::ocrFor(std::int64_t period) const
{
    // The count starts at the bottom and rises to its first top with the pin low.
    if (period < 1)
        return 0;
    return period >= latchPeriod_ ? ocrNew_ : ocrOld_;
}

bool KitBoard::pwmHigh(double t) const
{
    const auto m = periodOf(t);
    const int ocr = ocrFor(m);
    const double fromBottom = (t - pwmStart_) / PwmTickMs - 510.0 * static_cast<double>(m);
    return fromBottom >= -ocr && fromBottom < ocr;
}

void KitBoard::advance(double t)
{
    if (t <= t_)
        return;
    if (output(4)) {
        // The pin driver charges 1 uF through some 25 Ohm in microseconds.
        vc_ = high(4) ? Vcc : 0;
        t_ = t;
        return;
    }
    if (pwmDrivesPb0()) {
        advancePwm(t);
        return;
    }
    vc_ = relax(vc_, capSource(output(0) ? std::optional<bool>(high(0)) : std::nullopt), t - t_);
    t_ = t;
}

void KitBoard::advancePwm(double t)
{
    auto m = periodOf(t_);
    while (t_ < t) {
        const double top0 = topTime(m);
        const double top1 = topTime(m + 1);
        if (t_ >= top1) {
            ++m;
            continue;
        }
        const int ocr = ocrFor(m);
        if (m >= 1 && t_ == top0) {
            // Whole periods with one duty are one affine map each: jump over them at once, so
            // an hour without a command costs no more than a second.
            const std::int64_t same = m >= latchPeriod_ ? std::numeric_limits<std::int64_t>::max() : latchPeriod_ - m;
            const auto n = std::min(static_cast<std::int64_t>(std::floor((t - top0) / PwmPeriodMs)), same);
            if (n >= 2) {
                const Source low = capSource(false);
                const Source hi = capSource(true);
                auto step = [](const Source& s, double dt) {
                    const double e = std::exp(-dt / s.tau);
                    return Affine {e, (1 - e) * s.v};
                };
                const Affine period = step(low, (255 - ocr) * PwmTickMs)
                                          .then(step(hi, 2 * ocr * PwmTickMs))
                                          .then(step(low, (255 - ocr) * PwmTickMs));
                const double an = std::pow(period.a, static_cast<double>(n));
                vc_ = period.a < 1 ? an * vc_ + period.b * (1 - an) / (1 - period.a) : vc_ + period.b * n;
                m += n;
                t_ = topTime(m);
                continue;
            }
        }
        const double bottom = pwmStart_ + 510.0 * static_cast<double>(m) * PwmTickMs;
        const double rise = bottom - ocr * PwmTickMs;
        const double fall = bottom + ocr * PwmTickMs;
        double next = top1;
        if (ocr > 0) {
            if (rise > t_)
                next = std::min(next, rise);
            else if (fall > t_)
                next = std::min(next, fall);
        }
        next = std::min(next, t);
        const double mid = (t_ + next) / 2;
        vc_ = relax(vc_, capSource(ocr > 0 && mid >= rise && mid < fall), next - t_);
        t_ = next;
    }
}

void KitBoard::setPins(double t, const KitPins& pins)
{
    advance(t);
    pins_ = pins;
}

void KitBoard::resetChip(double t)
{
    advance(t);
    ddrb_ = 0;
    portb_ = 0;
    pwmOn_ = false;
    ocrOld_ = ocrNew_ = 0;
    latchPeriod_ = 0;
}

void KitBoard::setDdrb(double t, std::uint8_t value)
{
    advance(t);
    ddrb_ = value;
}

void KitBoard::setPortb(double t, std::uint8_t value)
{
    advance(t);
    portb_ = value;
}

void KitBoard::startPwm(double t)
{
    advance(t);
    if (pwmOn_)
        return;
    pwmOn_ = true;
    pwmStart_ = clampTime(t);
    ocrOld_ = ocrNew_;
    latchPeriod_ = 0;
}

void KitBoard::setPwm(double t, std::uint8_t value)
{
    advance(t);
    if (!pwmOn_) {
        // Outside a PWM mode the register takes the value at once.
        ocrOld_ = ocrNew_ = value;
        return;
    }
    const auto m = periodOf(clampTime(t));
    if (latchPeriod_ <= m)
        ocrOld_ = ocrNew_;
    ocrNew_ = value;
    latchPeriod_ = m + 1;
}

double KitBoard::volts(double t, int pin)
{
    t = clampTime(t);
    advance(t);
    switch (pin) {
    case 0:
        if (output(0))
            return (pwmDrivesPb0() ? pwmHigh(t) : high(0)) ? Vcc : 0;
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

std::uint8_t KitBoard::pinb(double t)
{
    unsigned value = 0;
    for (int pin : {0, 3, 4})
        if (volts(t, pin) > Vcc / 2)
            value |= 1u << pin;
    value |= 1u << 1; // the firmware's serial output, idle between characters
    if (pins_.sck)
        value |= 1u << 2;
    if (pins_.reset)
        value |= 1u << 5;
    return static_cast<std::uint8_t>(value);
}

std::uint8_t KitBoard::adc(double t, int channel)
{
    const double v = volts(t, channel == 3 ? 3 : 4);
    const double code = std::floor(v * 256 / Vcc);
    return static_cast<std::uint8_t>(std::clamp(code, 0.0, 255.0));
}

} // namespace korvalin
