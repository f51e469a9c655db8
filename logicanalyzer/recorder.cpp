#include "logicanalyzer/recorder.h"

#include "virtualkit/chip.h"
#include "virtualkit/virtualkit.h"

#include <cmath>

namespace korvalin::logic {

Recorder::Recorder(VirtualKit& kit, VirtualChip& chip, std::size_t maxBytes)
    : kit_(kit)
    , chip_(chip)
    , capture_(maxBytes)
{
}

Recorder::~Recorder()
{
    listen(false);
}

void Recorder::listen(bool on)
{
    if (on == listening_)
        return;
    listening_ = on;
    chip_.setWireProbe(on ? this : nullptr);
}

void Recorder::wiresChanged(std::span<const WireChange> changes)
{
    capture_.append(changes);
}

void Recorder::start(double autoStopMs)
{
    kit_.catchUp();
    chip_.flushWires(); // what is left belongs to the last recording
    const auto autoStop = autoStopMs > 0 ? static_cast<Picos>(std::llround(autoStopMs * 1e9)) : Picos {0};
    capture_.start(chip_.mcu().now(), chip_.wireLevels(), autoStop);
    listen(true);
}

void Recorder::stop()
{
    if (!capture_.running())
        return;
    kit_.catchUp();
    chip_.flushWires();
    capture_.stop(chip_.mcu().now());
    listen(false);
}

void Recorder::poll()
{
    chip_.flushWires();
    capture_.advance(chip_.mcu().now());
    // Stopped by its time, or by the span its words can hold.
    if (!capture_.running())
        listen(false);
}

UartFormat Recorder::portFormat() const
{
    const LineSettings& f = kit_.framing();
    return {f.baud, f.parity, f.dataBits, f.stopBits10};
}

} // namespace korvalin::logic
