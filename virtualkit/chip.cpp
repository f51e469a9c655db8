#include "virtualkit/chip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace korvalin {

namespace {

// High fuse bits, active when 0 (programmed).
constexpr std::uint8_t Rstdisbl = 0x80;
constexpr std::uint8_t Eesave = 0x08;

bool Erased(const std::array<std::uint8_t, avr::FlashBytes>& flash)
{
    return std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
}

} // namespace

void VirtualChip::connect()
{
    bus_.levelsNow = [this] { return wireLevels(); };
    slave_.onFlashWritten = [this] { blank_ = Erased(flash_); };
    blank_ = Erased(flash_);
}

VirtualChip::VirtualChip(std::filesystem::path dir, const KitPins& pins, std::span<const std::uint8_t> newChipFlash)
    : files_(std::move(dir), mcu_, newChipFlash)
    , pins_(pins)
{
    files_.onError = [this](const std::string& error) {
        if (onStorageError)
            onStorageError(error);
    };
    connect();
}

VirtualChip::VirtualChip(InMemory, const KitPins& pins, std::span<const std::uint8_t> newChipFlash)
    : files_(InMemory {}, mcu_, newChipFlash)
    , pins_(pins)
{
    connect();
}

bool VirtualChip::runsProgram() const
{
    return (pins_.reset || !(fuses_.high & Rstdisbl)) && !blank_;
}

void VirtualChip::pinsChanged(double t, const KitPins& pins)
{
    const KitPins before = std::exchange(pins_, pins);
    if (before.reset != pins.reset && pins.reset)
        slave_.resetRose();
    if (before.sck != pins.sck)
        slave_.sckChanged(t, pins.sck, pins.mosi);
    if (!kit_)
        return;
    if (debugAttached_ && before.reset != pins.reset) {
        if (!pins.reset) {
            setDebugHalt(false); // a programming cycle needs the chip out of the halt
            debugResetPending_ = true;
        }
    } else if (debugHalted_) {
        return; // the halted chip sees the lines again when it runs
    }
    if (before.reset != pins.reset)
        resetChanged(t);
    // The engine has taken the reset: its clock is the one the slave runs on.
    if (before.reset != pins.reset && !pins.reset)
        slave_.resetFell(t, true);
    if (before.mosi != pins.mosi)
        board_.setLine(t, pins.mosi);
    if (before.sck != pins.sck)
        mcu_.setPinInput(2, pins.sck);
    refreshInputs(t);
    reportPb1(t);
    wiresUpdate({0, 1, 2, 5}, t);
    if (debugAttached_ && pins.reset && std::exchange(debugResetPending_, false)) {
        setDebugHalt(true);
        if (onDebugStop)
            onDebugStop(true);
    }
}

std::optional<bool> VirtualChip::miso(double /*t*/)
{
    if (slave_.listening())
        return slave_.miso();
    if (!kit_)
        return std::nullopt; // in reset without programming: the pin is not ours
    switch (mcu_.pinDrive(1)) {
    case avr::PinDrive::Low: return false;
    case avr::PinDrive::High:
    case avr::PinDrive::PullUp: return true;
    case avr::PinDrive::Floating: break;
    }
    return std::nullopt;
}

void VirtualChip::plugged(VirtualKit& kit, double t, const KitPins& pins)
{
    kit_ = &kit;
    time_.powerOn(t);
    ranTo_ = t;
    inputSteps_ = 0;
    board_ = KitBoard(t);
    pins_ = pins;
    mcu_.analogInput = [this](int pin, avr::Picos at) { return board_.volts(toMillis(at), pin); };
    mcu_.onPinChange = [this](int pin, avr::PinDrive drive, avr::Picos at) { engineDrives(pin, drive, at); };
    mcu_.onEepromWrite = [this](int) { files_.saveEeprom(); };
    board_.setLine(t, pins.mosi);
    mcu_.setPinInput(2, pins.sck);
    mcu_.powerOn();
    resetChanged(t);
    refreshInputs(t, true);
    reportPb1(t);
    wiresUpdate({0, 1, 2, 3, 4, 5}, t);
}

void VirtualChip::resetChanged(double /*t*/)
{
    // PB5: the RESET pin, or with RSTDISBL an input the DTR line drives. An erased flash
    // holds 0xFFFF everywhere, which the chip runs as nothing but NOPs: holding it in reset
    // looks the same from outside and costs nothing.
    mcu_.setPinInput(5, pins_.reset && !blank_);
}

void VirtualChip::runUntil(double t)
{
    if (!kit_)
        return;
    if (debugHalted_) {
        // Kit time passes over the halted chip: engine time now stays at kit time t.
        if (t > ranTo_) {
            time_.stood(t - ranTo_);
            ranTo_ = t;
        }
        return;
    }
    // Input levels are refreshed on a fixed grid of kit time, so that the results do not
    // depend on how the caller slices the time.
    while (ranTo_ < t) {
        const double step = time_.origin() + static_cast<double>(inputSteps_ + 1) * InputStepMs;
        const double next = std::min(t, step);
        mcu_.runUntil(toPicos(next));
        if (mcu_.core().debugStop().kind != avr::Core::DebugStop::None) {
            // Stopped for the debugger short of `next`: from here on it is halted.
            time_.stood(t - toMillis(mcu_.now()));
            ranTo_ = t;
            debugHalted_ = true;
            if (onDebugStop)
                onDebugStop(false);
            return;
        }
        ranTo_ = next;
        if (next == step) {
            ++inputSteps_;
            refreshInputs(next);
        }
    }
}

void VirtualChip::refreshInputs(double t, bool all)
{
    // Pins the board carries, read by the chip's input buffer against half the supply.
    for (int pin : {0, 3, 4}) {
        const bool high = board_.volts(t, pin) > KitBoard::Vcc / 2;
        if (all || high != inputs_[static_cast<std::size_t>(pin)]) {
            inputs_[static_cast<std::size_t>(pin)] = high;
            mcu_.setPinInput(pin, high);
        }
    }
    // The voltages drift between steps: the analog comparator looks again.
    mcu_.analogInputChanged();
    wiresUpdate({0, 3, 4}, t);
}

void VirtualChip::engineDrives(int pin, avr::PinDrive drive, avr::Picos at)
{
    const double t = toMillis(at);
    board_.setDrive(t, pin, drive);
    if (pin == 1)
        reportPb1(t);
    if (bus_.empty())
        return;
    // An output is at its drive's level, and PB1 at what the PC was just told: a PWM's edges
    // need no more than that.
    bool high = pb1_;
    if (pin != 1) {
        if (drive == avr::PinDrive::High || drive == avr::PinDrive::Low)
            high = drive == avr::PinDrive::High;
        else
            high = wireLevel(pin, t);
    }
    bus_.drive(pin, drive, high, at, t);
}

bool VirtualChip::wireLevel(int pin, double t)
{
    // PB1 is what the PC's receiver sees: the chip's answer or program, or the line's idle
    // high when nothing drives it.
    if (pin == 1)
        return pb1_;
    switch (mcu_.pinDrive(pin)) {
    case avr::PinDrive::High: return true;
    case avr::PinDrive::Low: return false;
    case avr::PinDrive::Floating:
    case avr::PinDrive::PullUp: break;
    }
    switch (pin) {
    case 2: return pins_.sck;
    case 5: return pins_.reset;
    default: return board_.volts(t, pin) > KitBoard::Vcc / 2; // against the input buffer's threshold
    }
}

void VirtualChip::wiresUpdate(std::initializer_list<int> pins, double t)
{
    if (bus_.empty())
        return;
    const avr::Picos at = toPicos(t);
    for (int pin : pins)
        bus_.level(pin, wireLevel(pin, t), at, t, false);
}

std::uint8_t VirtualChip::wireLevels()
{
    std::uint8_t levels = 0;
    for (int pin = 0; pin < 6; ++pin)
        levels |= static_cast<std::uint8_t>(wireLevel(pin, ranTo_) ? 1u << pin : 0u);
    return levels;
}

void VirtualChip::reportPb1(double t)
{
    const bool level = miso(t).value_or(true);
    if (level != pb1_) {
        pb1_ = level;
        kit_->pb1Changed(t, level);
    }
}

std::string VirtualChip::insertNewChip(bool blank)
{
    std::string error = files_.removeAll();
    files_.fillNewChipFlash(blank);
    eeprom_.fill(0xFF);
    fuses_ = Fuses {};
    lock_ = 0xFF;
    blank_ = Erased(flash_);
    slave_.forgetBusy();
    // Without a file the next start would give the program new chips come with.
    if (blank && newChipsProgrammed()) {
        saveFlash();
        if (error.empty())
            error = files_.error();
    } else {
        mcu_.core().flashChanged(0, FlashBytes);
    }
    if (kit_) {
        mcu_.powerOn();
        resetChanged(ranTo_);
    }
    // Inserted under whatever the lines hold: with RESET low it listens for a programmer.
    if (pins_.reset)
        slave_.resetRose();
    else
        slave_.resetFell(ranTo_, kit_ != nullptr);
    if (kit_) {
        refreshInputs(ranTo_, true);
        reportPb1(ranTo_);
        wiresUpdate({0, 1, 2, 3, 4, 5}, ranTo_);
    }
    return error;
}

void VirtualChip::setDebugAttached(bool on)
{
    debugAttached_ = on;
    debugResetPending_ = false;
    debugEepromWritten_.reset();
    if (!on)
        setDebugHalt(false);
}

void VirtualChip::setDebugHalt(bool halted)
{
    if (debugHalted_ == halted)
        return;
    debugHalted_ = halted;
    if (halted || !kit_)
        return;
    debugEepromWritten_.reset();
    mcu_.core().resume();
    // The lines as they are now; what they did during the halt is lost on the chip.
    mcu_.setPinInput(2, pins_.sck);
    board_.setLine(ranTo_, pins_.mosi);
    resetChanged(ranTo_);
    refreshInputs(ranTo_, true);
}

void VirtualChip::debugStep()
{
    debugEepromWritten_.reset();
    avr::Core& core = mcu_.core();
    core.resume();
    const std::int64_t before = core.instructions();
    const std::uint16_t pc = core.pc();
    for (int i = 0; i < MaxStepCycles; ++i) {
        core.step();
        if (core.instructions() != before || core.pc() != pc || core.debugStop().kind != avr::Core::DebugStop::None)
            break;
    }
    ranTo_ = std::max(ranTo_, toMillis(mcu_.now()));
}

void VirtualChip::debugProgram(const std::array<std::uint8_t, FlashBytes>& image)
{
    flash_ = image;
    blank_ = Erased(flash_);
    // The chip erase before the upload: the EEPROM goes too unless EESAVE is programmed.
    // avr-gdb's load writes the .eeprom section before it programs the flash, or after, as
    // the memory map has it: what the debugger wrote since the chip last ran belongs to this
    // load and stays.
    if (fuses_.high & Eesave) {
        for (std::size_t i = 0; i < eeprom_.size(); ++i)
            if (!debugEepromWritten_[i])
                eeprom_[i] = 0xFF;
        files_.saveEeprom();
    }
    saveFlash();
    debugReset();
    debugEepromWritten_.reset();
}

void VirtualChip::debugWriteEeprom(int address, const std::vector<std::uint8_t>& bytes)
{
    if (address < 0 || address + bytes.size() > eeprom_.size())
        return;
    std::copy(bytes.begin(), bytes.end(), eeprom_.begin() + address);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        debugEepromWritten_.set(static_cast<std::size_t>(address) + i);
    files_.saveEeprom();
}

void VirtualChip::debugReset()
{
    if (!kit_)
        return;
    mcu_.powerOn();
    resetChanged(ranTo_);
    refreshInputs(ranTo_, true);
    reportPb1(ranTo_);
}

void VirtualChip::saveFlash()
{
    mcu_.core().flashChanged(0, FlashBytes); // the engine decodes each word once
    files_.saveFlash();
}

} // namespace korvalin
