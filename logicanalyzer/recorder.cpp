#include "logicanalyzer/recorder.h"

#include "virtualkit/chip.h"
#include "virtualkit/virtualkit.h"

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
    if (on == static_cast<bool>(listening_))
        return;
    if (on)
        listening_ = chip_.bus().subscribeBatched(
            PinBus::AllPins, [this](std::span<const PinEvent> changes) { capture_.append(changes); });
    else
        listening_.reset();
}

void Recorder::start(double autoStopMs)
{
    kit_.catchUp();
    listen(false); // what is left belongs to the last recording
    listen(true); // and from here on, with the wires' levels now
    const auto autoStop = autoStopMs > 0 ? avr::FromMillis(autoStopMs) : Picos {0};
    capture_.start(chip_.mcu().now(), chip_.bus().levels(), autoStop);
}

void Recorder::stop()
{
    if (!capture_.running())
        return;
    kit_.catchUp();
    chip_.bus().flush();
    capture_.stop(chip_.mcu().now());
    listen(false);
}

void Recorder::poll()
{
    chip_.bus().flush();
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
