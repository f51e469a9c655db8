#pragma once

#include "attiny85/core.h"
#include "attiny85/memberevent.h"

#include <cstdint>
#include <functional>

namespace korvalin::avr {

// The 10-bit ADC: four pins, the temperature sensor, the bandgap and ground as inputs, single
// ended or differential with gain 1x or 20x; Vcc, AREF, 1.1 V and 2.56 V as references;
// single, free-running and auto-triggered conversions timed in ADC clock cycles.
class Adc final : public Peripheral {
public:
    static constexpr int Vector = reg::ADC_vect;
    static constexpr std::uint8_t Aden = reg::bit(reg::ADEN); // in ADCSRA: the ADC is on
    static constexpr double BandgapVolts = 1.1;
    // ADTS values of the auto-trigger sources.
    enum Trigger {
        FreeRunning = 0,
        AnalogComparator = 1,
        ExternalInterrupt0 = 2,
        Timer0CompareA = 3,
        Timer0Overflow = 4,
        Timer0CompareB = 5,
        PinChange = 6,
    };
    // Conversion lengths in ADC clock cycles, and the sample-and-hold moment in each.
    static constexpr int FirstConversionClocks = 25;
    static constexpr int ConversionClocks = 13;

    explicit Adc(Core& core);

    // Volts on pin PB0..PB5 at engine time t, and the supply.
    std::function<double(int pin, Picos t)> pinVolts;
    std::function<double()> supplyVolts;
    // What the temperature sensor measures, in degrees Celsius (25 if not set).
    std::function<double()> sensorCelsius;

    // The trigger flag `source` (an ADTS value) rose at engine time t: it was clear and is now
    // set. A flag set again while still set is no edge and starts nothing.
    void autoTrigger(int source, Picos t);
    // PRADC: the ADC's clock stops.
    void setShutDown(Core& core, bool off);
    bool shutDown() const { return shutDown_; }

    bool converting() const { return converting_; }
    // The port pin that ADC input mux (MUX1:0) selects: ADC0 PB5, ADC1 PB2, ADC2 PB4, ADC3 PB3.
    static int pinOfChannel(int channel);
    // The latest result, right adjusted (10 bits; two's complement in bipolar mode).
    std::uint16_t result() const { return result_; }

    void reset(Core& core) override;
    void clockChanged(Core& core) override;
    void sleepChanged(Core& core, SleepMode mode) override;
    void interruptServiced(Core& core, int vector) override;

private:
    std::uint8_t writeAdcsra(Core& core, const IoWrite& w);
    std::uint8_t readData(Core& core, bool high);
    void start(Core& core, Picos at, double clocks, double sampleClocks);
    void startAtNextClock(Core& core);
    void converted(Picos when);
    std::uint16_t sample(Picos t) const;
    double volts(int pin, Picos t) const;
    Picos adcClockPs(Core& core) const;
    void updateInterrupt(Core& core);

    Core& core_;
    bool converting_ = false;
    bool shutDown_ = false;
    bool first_ = true; // the next conversion is the first since ADEN was set
    bool locked_ = false; // ADCL read, ADCH not yet: the data register keeps its value
    Picos epoch_ = 0; // an edge of the ADC clock
    Picos sampleAt_ = 0;
    std::uint8_t admux_ = 0; // latched at the start of the conversion
    std::uint8_t adcsrb_ = 0;
    std::uint16_t result_ = 0;
    MemberEvent<Adc, &Adc::converted> done_ {*this};
};

} // namespace korvalin::avr
