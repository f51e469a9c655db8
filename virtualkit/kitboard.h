#pragma once

#include "virtualkit/virtualkit.h"

#include <cstdint>
#include <optional>

namespace korvalin {

// The chip's port B pins PB0, PB3 and PB4, as the chip drives them and as the board pulls
// them, in volts:
//   PB0  the RTS line's inverter reaches it through 10 kOhm (the programming wiring), and
//        it feeds an RC low-pass, 10 kOhm into 1 uF, whose capacitor sits on PB4 (ADC2);
//   PB3  (ADC3) a potentiometer turned slowly to and fro, 0.5 V to 4.5 V every 20 s,
//        behind 2.2 kOhm;
//   PB4  (ADC2) the capacitor of that low-pass.
// A pin is an output at its PORTB level (PB0 at the timer-0 PWM once that is started), or an
// input, pulled up by about 35 kOhm when its PORTB bit is set. Voltages are exact functions
// of time and of the changes made, so the same changes at the same times give the same
// values. Times are Clock::Now() milliseconds and must not go backwards; an earlier time
// counts as the latest one seen.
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
    // Timer 0 in phase-correct PWM, clocked at 1 MHz / 8: the counter runs up to 255 and back
    // in 510 steps of 8 us, and PB0 is high while the count is below OCR0A, so the duty is
    // OCR0A / 255. OCR0A takes a new value at the top of the count, never mid-pulse.
    static constexpr double PwmTickMs = 0.008;
    static constexpr double PwmPeriodMs = 510 * PwmTickMs;

    explicit KitBoard(double t0 = 0);

    // The port lines' side: RTS reaches PB0 (mosi); PB2 and RESET are read back in PINB.
    void setPins(double t, const KitPins& pins);
    // RESET low: every pin an input without pull-up, the timer stopped, OCR0A cleared.
    void resetChip(double t);
    void setDdrb(double t, std::uint8_t value);
    void setPortb(double t, std::uint8_t value);
    void startPwm(double t);
    void setPwm(double t, std::uint8_t value);

    std::uint8_t ddrb() const { return ddrb_; }
    std::uint8_t portb() const { return portb_; }
    bool pwmRunning() const { return pwmOn_; }

    // The voltage on PB0, PB3 or PB4 (pin 0, 3 or 4).
    double volts(double t, int pin);
    double potVolts(double t) const;
    // PINB: each pin's level against half the supply; PB1 (the firmware's idle serial
    // output), PB2 and PB5 as the lines hold them.
    std::uint8_t pinb(double t);
    // The 8-bit result (ADCH, left-adjusted) of a conversion on ADC2 (PB4) or ADC3 (PB3)
    // against Vcc: 0 V reads 0, 2.5 V reads 128, Vcc and above read 255.
    std::uint8_t adc(double t, int channel);

private:
    struct Source {
        double v; // the capacitor relaxes towards this
        double tau; // with this time constant, ms; infinite when nothing drives it
    };
    bool output(int bit) const { return (ddrb_ >> bit) & 1; }
    bool high(int bit) const { return (portb_ >> bit) & 1; }
    bool pullUp(int bit) const { return !output(bit) && high(bit); }
    bool pwmDrivesPb0() const { return pwmOn_ && output(0); }

    // PB0 seen from outside the chip while it is an input: Thevenin voltage and conductance.
    void pb0Outside(double& v, double& g) const;
    Source capSource(std::optional<bool> pb0Driven) const;
    static double relax(double v, const Source& s, double dt);

    std::int64_t periodOf(double t) const;
    double topTime(std::int64_t period) const;
    int ocrFor(std::int64_t period) const;
    bool pwmHigh(double t) const;

    double clampTime(double t) const { return t < t_ ? t_ : t; }
    void advance(double t);
    void advancePwm(double t);

    double t_;
    double vc_ = 0; // the filter capacitor, PB4
    KitPins pins_;
    std::uint8_t ddrb_ = 0;
    std::uint8_t portb_ = 0;
    bool pwmOn_ = false;
    double pwmStart_ = 0;
    int ocrOld_ = 0;
    int ocrNew_ = 0;
    std::int64_t latchPeriod_ = 0; // the first PWM period that uses ocrNew_
};

} // namespace korvalin
