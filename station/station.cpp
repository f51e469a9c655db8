#include "station/station.h"

#include "gdbserver/gdbtransport.h"
#include "serial/clock.h"
#include "serial/systemlines.h"
#include "station/kitticker.h"
#include "virtualkit/virtualkitline.h"

#include <QTimer>

#include <chrono>
#include <utility>

namespace korvalin {

namespace {

std::unique_ptr<Clock> clockOf(StationSetup& setup)
{
    if (setup.clock)
        return std::move(setup.clock);
    return std::make_unique<SystemClock>();
}

std::unique_ptr<LineFactory> linesOf(StationSetup& setup, VirtualKit& kit)
{
    if (setup.lines)
        return setup.lines(kit);
    return std::make_unique<SystemLineFactory>(VirtualKitOpener(kit));
}

} // namespace

Station::Station(StationSetup setup)
    : clock_(clockOf(setup))
    , kit_(*clock_)
    , chip_(setup.dir, kit_.pins(), setup.newChipFlash)
    , lines_(linesOf(setup, kit_))
    , com_(*clock_, *lines_, std::move(setup.ports))
    , recorder_(kit_, chip_, setup.recordingBytes)
    , gdbTarget_(kit_, DebugPort(chip_))
    , gdb_(std::make_unique<GdbServer>(gdbTarget_))
{
    if (setup.chipInSocket)
        kit_.attach(&chip_);
    gate_.onChange([this](bool busy) { gdbTarget_.cycle(busy); });
}

Station::~Station() = default;

bool Station::startGdb(int port, QString* error)
{
    return gdb_->start(port, error);
}

void Station::startTicker()
{
    if (ticker_)
        return;
    // The kit gets a few milliseconds of wall time per turn of the event loop.
    kit_.setBudgetClock([] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    });
    ticker_.reset(StartKitTicker(kit_, nullptr));
}

} // namespace korvalin
