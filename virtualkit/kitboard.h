#pragma once

#include "attiny85/attiny85.h"

#include <array>
#include <optional>

namespace korvalin {

// What the board puts on the chip's pins PB0, PB3 and PB4, in volts:
//   PB0  the RTS line's inverter reaches it through 10 kOhm (the programming wiring), and
//        it feeds an RC low-pass, 10 kOhm into 1 uF, whose capacitor sits on PB4 (ADC2);
//   PB3  (ADC3) a potentiometer turned slowly to and fro, 0.5 V to 4.5 V every 20 s,
//        behind 2.2 kOhm;
//   PB4  (ADC2) the capacitor of that low-pass.
// The chip holds each pin as its PinDrive says: an output at its level, or an input, pulled
// up by about 35 kOhm or not. Whatever drives PB0 (RTS, a program, a PWM) charges the
// filter. Voltages are exact functions of time and of the changes made, so the same changes
// at the same times give the same values. Times are milliseconds and must not go backwards;
// an earlier time counts as the latest one seen.
class KitBoard {
public:
    static constexpr double Vcc = 5.0;
    // Parts in kOhm and uF, so that R * C comes out in ms.
    static constexpr double LineKOhm = 10;
    static constexpr double FilterKOhm = 10;
    static constexpr double FilterMicroFarad = 1;
    static constexpr double PullUpKOhm = 35;
    static constexpr double PotKOhm = 2.2;
    static constexpr double PotPeriodMs = 20'000;

    explicit KitBoard(double t0 = 0);

    // RTS's side of PB0: high when RTS is off.
    void setLine(double t, bool mosiHigh);
    // How the chip holds pin 0..5 from time t on.
    void setDrive(double t, int pin, avr::PinDrive drive);
    avr::PinDrive drive(int pin) const { return drive_[static_cast<std::size_t>(pin)]; }

    // The voltage on PB0, PB3 or PB4 (pin 0, 3 or 4); 0 for the others.
    double volts(double t, int pin);
    double potVolts(double t) const;
    // The learner's hand on the potentiometer: its voltage from now on, or the slow sweep
    // again with nullopt.
    void setPotManual(std::optional<double> volts) { potManual_ = volts; }
    std::optional<double> potManual() const { return potManual_; }

private:
    struct Source {
        double v; // the capacitor relaxes towards this
        double tau; // with this time constant, ms; infinite when nothing drives it
    };
    bool output(int pin) const { return drive(pin) == avr::PinDrive::Low || drive(pin) == avr::PinDrive::High; }
    bool high(int pin) const { return drive(pin) == avr::PinDrive::High; }
    bool pullUp(int pin) const { return drive(pin) == avr::PinDrive::PullUp; }

    // PB0 seen from outside the chip while it is an input: Thevenin voltage and conductance.
    void pb0Outside(double& v, double& g) const;
    Source capSource() const;
    static double relax(double v, const Source& s, double dt);

    double clampTime(double t) const { return t < t_ ? t_ : t; }
    void advance(double t);

    double t_;
    double vc_ = 0; // the filter capacitor, PB4
    bool lineHigh_ = true;
    std::array<avr::PinDrive, 6> drive_ {};
    std::optional<double> potManual_;
};

} // namespace korvalin
