#include "attiny85/clockout.h"

#include "attiny85/registers.h"

namespace korvalin::avr {

namespace {
constexpr std::uint8_t Clko = reg::bit(reg::PB4);
} // namespace

ClockOut::ClockOut(Core& core, PortB& port)
    : core_(core)
    , port_(port)
{
    core.addPeripheral(this);
    port.addOverride([this] {
        OutputOverride o;
        if (on_) {
            o.enable = o.direction = Clko;
            o.value = high_ ? Clko : 0;
        }
        return o;
    });
}

void ClockOut::reset(Core& core)
{
    // No clock on the pin during reset.
    core.cancel(edge_);
    on_ = high_ = stopped_ = false;
}

void ClockOut::started()
{
    if (!enabled || !enabled())
        return;
    on_ = true;
    high_ = true;
    stopped_ = false;
    port_.update(core_.now());
    schedule(core_.now());
}

void ClockOut::schedule(Picos from)
{
    core_.schedule(edge_, from + core_.cyclePicos() / 2);
}

void ClockOut::edge(Picos t)
{
    high_ = !high_;
    port_.update(t);
    schedule(t);
}

void ClockOut::clockChanged(Core& core)
{
    // The next edge comes half a period of the new clock after now.
    if (on_ && !stopped_)
        schedule(core.now());
}

void ClockOut::sleepChanged(Core& core, SleepMode mode)
{
    if (!on_)
        return;
    const bool stop = mode == SleepMode::PowerDown;
    if (stop == stopped_)
        return;
    stopped_ = stop;
    if (stop) {
        core.cancel(edge_);
    } else {
        high_ = true;
        port_.update(core.now());
        schedule(core.now());
    }
}

} // namespace korvalin::avr
