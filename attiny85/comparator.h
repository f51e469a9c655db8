#pragma once

#include "attiny85/core.h"

#include <cstdint>
#include <functional>

namespace korvalin::avr {

// The analog comparator: AIN0 (PB0) or the bandgap against AIN1 (PB1) or, with ACME and the
// ADC off, the pin the ADC multiplexer selects. Voltages come from outside and change without
// the engine knowing, so the comparator looks at them whenever ACSR is read, its inputs are
// switched, or the owner reports a change with inputsChanged().
class Comparator final : public Peripheral {
public:
    static constexpr int Vector = reg::ANA_COMP_vect;

    explicit Comparator(Core& core);

    std::function<double(int pin, Picos t)> pinVolts;
    // ACI rose from 0 to 1 at engine time t: the ADC's auto-trigger source 1.
    std::function<void(Picos t)> onFlag;

    // A voltage on a pin changed at core.now().
    void inputsChanged(Core& core);
    bool output() const { return output_; }

    void reset(Core& core) override;
    void sleepChanged(Core& core, SleepMode /*mode*/) override { updateInterrupt(core); }
    void interruptServiced(Core& core, int vector) override;

private:
    std::uint8_t writeAcsr(Core& core, const IoWrite& w);
    bool compare(Core& core) const;
    void look(Core& core, bool flagEdges);
    void updateInterrupt(Core& core);

    bool output_ = false;
};

} // namespace korvalin::avr
