#include "attiny85/adc.h"

#include <algorithm>
#include <cmath>

namespace korvalin::avr {

namespace {

using reg::bit;
constexpr std::uint8_t Adsc = bit(reg::ADSC), Adate = bit(reg::ADATE), Adif = bit(reg::ADIF), Adie = bit(reg::ADIE);
constexpr std::uint8_t Adps = 0x07; // ADPS2:0
constexpr std::uint8_t Refs1 = bit(reg::REFS1), Refs0 = bit(reg::REFS0), Adlar = bit(reg::ADLAR),
                       Refs2 = bit(reg::REFS2);
constexpr std::uint8_t Mux = 0x0F; // MUX3:0
constexpr std::uint8_t Bin = bit(reg::BIN), Ipr = bit(reg::IPR);
constexpr std::uint8_t Adts = 0x07; // ADTS2:0

constexpr double Internal256 = 2.56;

// Sample-and-hold moments after the start, in ADC clock cycles (datasheet, conversion timing).
constexpr double FirstSample = 13.5;
constexpr double NormalSample = 1.5;
constexpr double AutoSample = 2.0;
// An auto-triggered conversion takes half a clock more: the trigger is synchronised first.
constexpr double AutoExtra = 0.5;

// The sensor's output as the ADC reads it against 1.1 V, from the datasheet's three points.
double sensorVolts(double celsius)
{
    const double lsb = celsius < 25 ? 300 + (celsius - 25) * 70.0 / 65.0 : 300 + (celsius - 25) * 70.0 / 60.0;
    return lsb * Adc::BandgapVolts / 1024.0;
}

} // namespace

int Adc::pinOfChannel(int channel)
{
    constexpr int pins[4] = {5, 2, 4, 3};
    return pins[channel & 3];
}

Adc::Adc(Core& core)
    : core_(core)
{
    core.addPeripheral(this);
    core.setVectorOwner(Vector, this);
    core.onWrite(reg::ADCSRA, [this](Core& c, const IoWrite& w, std::uint8_t) { return writeAdcsra(c, w); });
    core.onRead(reg::ADCL, [this](Core& c, std::uint16_t) { return readData(c, false); });
    core.onRead(reg::ADCH, [this](Core& c, std::uint16_t) { return readData(c, true); });
    // The debugger's look at ADCL must not lock the result register as the program's read does.
    for (const std::uint16_t addr : {reg::ADCL, reg::ADCH})
        core.onPeek(addr, [this](Core& c, std::uint16_t a) {
            const bool locked = locked_;
            const std::uint8_t v = readData(c, a == reg::ADCH);
            locked_ = locked;
            return v;
        });
}

void Adc::reset(Core& core)
{
    shutDown_ = false;
    core.cancel(done_);
    converting_ = false;
    first_ = true;
    locked_ = false;
    result_ = 0;
    updateInterrupt(core);
}

void Adc::clockChanged(Core& core)
{
    // The prescaler starts over from the new clock; a conversion under way keeps its end.
    epoch_ = core.now();
}

void Adc::sleepChanged(Core& core, SleepMode mode)
{
    // Noise reduction mode starts a conversion once the CPU has stopped, so that the
    // digital circuits are quiet while the input is sampled.
    if (mode == SleepMode::AdcNoiseReduction && (core.data()[reg::ADCSRA] & Aden) && !converting_ && !shutDown_)
        startAtNextClock(core);
    updateInterrupt(core);
}

void Adc::interruptServiced(Core& core, int /*vector*/)
{
    core.data()[reg::ADCSRA] &= static_cast<std::uint8_t>(~Adif);
    updateInterrupt(core);
}

Picos Adc::adcClockPs(Core& core) const
{
    const int select = core.data()[reg::ADCSRA] & Adps;
    const int divisor = select == 0 ? 2 : 1 << select;
    return divisor * core.cyclePicos();
}

std::uint8_t Adc::writeAdcsra(Core& core, const IoWrite& w)
{
    const std::uint8_t value = w.value, old = w.old;
    std::uint8_t& adcsra = core.data()[reg::ADCSRA];
    std::uint8_t next = value & static_cast<std::uint8_t>(~(Adif | Adsc));
    // ADIF is cleared by writing one; SBI and CBI on another bit leave it alone.
    if ((old & Adif) && !(w.ones() & Adif))
        next |= Adif;
    adcsra = next;
    if (!(value & Aden)) {
        // Switching the ADC off ends a conversion under way and its result.
        core.cancel(done_);
        converting_ = false;
    } else if (!(old & Aden)) {
        // The prescaler starts counting when the ADC is switched on.
        epoch_ = core.now();
        first_ = true;
    }
    if ((value & Aden) && (value & Adsc) && !converting_)
        startAtNextClock(core);
    if (converting_)
        adcsra |= Adsc;
    updateInterrupt(core);
    return adcsra;
}

void Adc::startAtNextClock(Core& core)
{
    // A conversion started by ADSC begins on the next rising edge of the ADC clock.
    const Picos period = adcClockPs(core);
    const Picos edge = epoch_ + ((core.now() - epoch_) / period + 1) * period;
    if (first_)
        start(core, edge, FirstConversionClocks, FirstSample);
    else
        start(core, edge, ConversionClocks, NormalSample);
}

void Adc::start(Core& core, Picos at, double clocks, double sampleClocks)
{
    const Picos period = adcClockPs(core);
    std::uint8_t* d = core.data();
    // The channel and the reference are taken at the start; changes wait for the next one.
    admux_ = d[reg::ADMUX];
    adcsrb_ = d[reg::ADCSRB];
    first_ = false;
    converting_ = true;
    d[reg::ADCSRA] |= Adsc;
    sampleAt_ = at + static_cast<Picos>(sampleClocks * static_cast<double>(period));
    core.schedule(done_, at + static_cast<Picos>(clocks * static_cast<double>(period)));
}

void Adc::autoTrigger(int source, Picos t)
{
    std::uint8_t* d = core_.data();
    // A trigger edge during a conversion is ignored; so is every source but the chosen one.
    if (!(d[reg::ADCSRA] & Aden) || !(d[reg::ADCSRA] & Adate) || source == FreeRunning
        || (d[reg::ADCSRB] & Adts) != source || converting_ || shutDown_)
        return;
    // The edge resets the prescaler and starts the conversion.
    epoch_ = t;
    if (first_)
        start(core_, t, FirstConversionClocks + AutoExtra, FirstSample + AutoExtra);
    else
        start(core_, t, ConversionClocks + AutoExtra, AutoSample);
}

void Adc::setShutDown(Core& core, bool off)
{
    shutDown_ = off;
    // The ADC clock stops: a conversion under way never ends (the datasheet asks for the ADC
    // to be switched off first).
    if (off) {
        core.cancel(done_);
        converting_ = false;
    }
}

void Adc::converted(Picos when)
{
    Core& core = core_;
    std::uint8_t& adcsra = core.data()[reg::ADCSRA];
    // While ADCL has been read and ADCH not yet, the result has nowhere to go and is lost.
    if (!locked_)
        result_ = sample(sampleAt_);
    adcsra |= Adif;
    converting_ = false;
    adcsra &= static_cast<std::uint8_t>(~Adsc);
    if ((adcsra & Adate) && (core.data()[reg::ADCSRB] & Adts) == FreeRunning) {
        // Free running: ADIF is the trigger, and the next conversion starts at once.
        epoch_ = when;
        start(core, when, ConversionClocks, NormalSample);
    }
    updateInterrupt(core);
}

std::uint8_t Adc::readData(Core& core, bool high)
{
    const bool left = core.data()[reg::ADMUX] & Adlar;
    // ADLAR acts on the data register at once, whenever it is read.
    const std::uint16_t shown = left ? static_cast<std::uint16_t>(result_ << 6) : result_;
    locked_ = !high;
    return static_cast<std::uint8_t>(high ? shown >> 8 : shown & 0xFF);
}

double Adc::volts(int pin, Picos t) const
{
    return pinVolts ? pinVolts(pin, t) : 0.0;
}

std::uint16_t Adc::sample(Picos t) const
{
    const double vcc = supplyVolts ? supplyVolts() : 5.0;
    double reference = vcc;
    if (admux_ & Refs1)
        reference = (admux_ & Refs2) ? Internal256 : Adc::BandgapVolts; // REFS 011 is reserved: 1.1 V
    else if (admux_ & Refs0)
        reference = volts(0, t); // AREF on PB0
    if (reference <= 0)
        return 0;

    const int mux = admux_ & Mux;
    double positive = 0;
    double negative = 0;
    double gain = 1;
    bool differential = false;
    switch (mux) {
    case 0:
    case 1:
    case 2:
    case 3: positive = volts(pinOfChannel(mux), t); break;
    case 12: positive = Adc::BandgapVolts; break;
    case 13: positive = 0; break;
    case 14: positive = 0; break; // not connected
    case 15: positive = sensorVolts(sensorCelsius ? sensorCelsius() : 25.0); break;
    default: {
        // 4..11: pairs of ADC2/ADC3 and ADC0/ADC1, each at 1x and at 20x.
        const bool fromAdc2 = mux < 8;
        const bool second = (mux & 2) != 0;
        const int p = fromAdc2 ? 2 : 0;
        const int n = second ? p + 1 : p;
        positive = volts(pinOfChannel(p), t);
        negative = volts(pinOfChannel(n), t);
        gain = (mux & 1) ? 20 : 1;
        differential = true;
        if (adcsrb_ & Ipr)
            std::swap(positive, negative);
        break;
    }
    }
    const double difference = (positive - negative) * gain;
    // A hair above the exact quotient keeps values such as 2.0 V / 2.56 V * 1024 on their
    // integer when the decimal reference is not exact in binary.
    constexpr double Tolerance = 1e-9;
    if (differential && (adcsrb_ & Bin)) {
        const double code = std::floor(difference * 512.0 / reference + Tolerance);
        const int value = static_cast<int>(std::clamp(code, -512.0, 511.0));
        return static_cast<std::uint16_t>(value & 0x3FF);
    }
    const double code = std::floor(difference * 1024.0 / reference + Tolerance);
    return static_cast<std::uint16_t>(std::clamp(code, 0.0, 1023.0));
}

void Adc::updateInterrupt(Core& core)
{
    // Idle and ADC noise reduction wake on the ADC's interrupt; power-down does not.
    const std::uint8_t adcsra = core.data()[reg::ADCSRA];
    const bool heard = core.sleepMode() != SleepMode::PowerDown;
    core.setInterrupt(Vector, heard && (adcsra & Adif) && (adcsra & Adie));
}

} // namespace korvalin::avr
