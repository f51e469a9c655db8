#include "virtualkit/kitmonitor.h"

#include "serial/clock.h"
#include "virtualkit/chip.h"
#include "virtualkit/virtualkit.h"

#include <algorithm>
#include <cmath>

namespace korvalin {

KitMonitor::KitMonitor(VirtualKit& kit, VirtualChip& chip)
    : kit_(kit)
    , chip_(chip)
{
}

KitMonitor::~KitMonitor()
{
    setWatching(false);
}

void KitMonitor::setWatching(bool on)
{
    if (on == watching_)
        return;
    watching_ = on;
    if (!on) {
        watch_.reset();
        return;
    }
    // The first frame after a pause covers only the time since now.
    kit_.catchUp();
    frameStart_ = at_ = kit_.now();
    level_ = levels(at_);
    readVolts(at_);
    highMs_.fill(0);
    voltMs_.fill(0);
    changed_.fill(false);
    watch_ = chip_.bus().subscribe(PinBus::AllPins, [this](const PinEvent& e) { pinsChanged(e.kitMs); });
}

std::array<std::optional<bool>, KitMonitor::Pins> KitMonitor::levels(double t)
{
    std::array<std::optional<bool>, Pins> out {};
    auto& board = chip_.board();
    const KitPins& lines = chip_.linePins();
    for (int pin = 0; pin < Pins; ++pin) {
        auto& level = out[static_cast<std::size_t>(pin)];
        if (pin == 1) {
            // Only the chip drives PB1 (the PC's RXD and CTS are inputs): its programming
            // answer, the program's output or its pull-up.
            level = chip_.miso(t);
            continue;
        }
        switch (board.drive(pin)) {
        case avr::PinDrive::High: level = true; continue;
        case avr::PinDrive::Low: level = false; continue;
        case avr::PinDrive::Floating:
        case avr::PinDrive::PullUp: break;
        }
        // An input shows what the board puts on it, read against half the supply as the
        // chip's input buffer reads it.
        switch (pin) {
        case 2: level = lines.sck; break;
        case 5: level = lines.reset; break;
        default: level = board.volts(t, pin) > KitBoard::Vcc / 2; break;
        }
    }
    return out;
}

void KitMonitor::addHighTime(double t)
{
    if (t <= at_)
        return;
    for (std::size_t i = 0; i < level_.size(); ++i) {
        if (level_[i].value_or(false))
            highMs_[i] += t - at_;
        voltMs_[i] += volts_[i] * (t - at_);
    }
    at_ = t;
}

void KitMonitor::pinsChanged(double t)
{
    addHighTime(t);
    const auto now = levels(t);
    for (std::size_t i = 0; i < now.size(); ++i)
        changed_[i] = changed_[i] || now[i] != level_[i];
    level_ = now;
    readVolts(t);
}

void KitMonitor::readVolts(double t)
{
    auto& board = chip_.board();
    for (const int pin : {0, 3, 4})
        volts_[static_cast<std::size_t>(pin)] = board.volts(t, pin);
}

KitMonitor::Frame KitMonitor::frame()
{
    kit_.catchUp();
    const double t = kit_.now();
    Frame f;
    auto& board = chip_.board();
    f.pb0Volts = board.volts(t, 0);
    f.pb3Volts = board.volts(t, 3);
    f.pb4Volts = board.volts(t, 4);
    if (watching_) {
        pinsChanged(t); // the analog inputs drift without an event
        const double span = t - frameStart_;
        for (std::size_t i = 0; i < f.lamps.size(); ++i) {
            auto& lamp = f.lamps[i];
            lamp.hollow = !level_[i].has_value();
            // A pin that kept its level lights or darkens fully, free of rounding.
            lamp.glow = changed_[i] && span > 0 ? std::clamp(highMs_[i] / span, 0.0, 1.0)
                                                : (level_[i].value_or(false) ? 1.0 : 0.0);
        }
        // A pin that switched shows the average its lamp glows with; one that held its level
        // shows the level now, an analog input's drift included.
        for (const auto& [pin, volts] : {std::pair {0, &f.pb0Volts}, {3, &f.pb3Volts}, {4, &f.pb4Volts}}) {
            const auto i = static_cast<std::size_t>(pin);
            if (changed_[i] && span > 0) {
                f.averaged[i] = true;
                *volts = voltMs_[i] / span;
            }
        }
        frameStart_ = t;
        highMs_.fill(0);
        voltMs_.fill(0);
        changed_.fill(false);
    } else {
        const auto now = levels(t);
        for (std::size_t i = 0; i < f.lamps.size(); ++i)
            f.lamps[i] = {now[i].value_or(false) ? 1.0 : 0.0, !now[i].has_value()};
    }

    auto& mcu = chip_.mcu();
    if (chip_.programmingEnabled() || chip_.programmingEchoed()) {
        f.state = State::Programming;
        f.page = chip_.lastPageWritten();
    } else if (chip_.flashBlank())
        f.state = State::Blank;
    else if (!chip_.runsProgram() || mcu.inReset())
        f.state = State::Reset;
    else if (mcu.sleeping())
        f.state = State::Sleeping;
    else
        f.state = State::Running;
    f.clockHz = mcu.clockHz();
    f.slowdown = kit_.slowdown();
    f.bytesToChip = kit_.bytesToChip();
    f.bytesToPc = kit_.bytesToHost();
    f.unmodelledAccesses = mcu.unmodelledAccesses();
    f.firstUnmodelled = mcu.firstUnmodelledAddress();
    return f;
}

void KitMonitor::setPot(std::optional<double> volts)
{
    // The time up to now ran with the old setting; the new one holds from now on.
    kit_.catchUp();
    if (volts)
        volts = std::clamp(*volts, 0.0, KitBoard::Vcc);
    chip_.board().setPotManual(volts);
    chip_.mcu().analogInputChanged();
}

double KitMonitor::potVolts()
{
    return chip_.board().potVolts(kit_.now());
}

void KitMonitor::pressReset(bool held)
{
    kit_.setResetButton(held);
}

std::string KitMonitor::insertNewChip(bool blank)
{
    kit_.catchUp();
    return chip_.insertNewChip(blank);
}

} // namespace korvalin
