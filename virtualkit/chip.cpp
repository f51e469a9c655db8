#include "virtualkit/chip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace korvalin {

namespace {

using avr::prog::Op;

// High fuse bits, active when 0 (programmed).
constexpr std::uint8_t Rstdisbl = 0x80;
constexpr std::uint8_t Spien = 0x20;
constexpr std::uint8_t Eesave = 0x08;
// Lock bits, active when 0; the unused upper bits read as 1.
constexpr std::uint8_t Lb1 = 0x01;
constexpr std::uint8_t Lb2 = 0x02;
constexpr std::uint8_t LockUnused = 0xFC;

std::string hex(std::uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

std::string millis(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f ms", ms);
    return text;
}

} // namespace

VirtualChip::VirtualChip(std::filesystem::path dir, const KitPins& pins, std::span<const std::uint8_t> newChipFlash)
    : files_(std::move(dir), mcu_, newChipFlash)
    , pins_(pins)
{
    files_.onError = [this](const std::string& error) {
        if (onStorageError)
            onStorageError(error);
    };
    bus_.levelsNow = [this] { return wireLevels(); };
    pageBuffer_.fill(0xFF);
    blank_ = std::all_of(flash_.begin(), flash_.end(), [](std::uint8_t b) { return b == 0xFF; });
}

VirtualChip::VirtualChip(InMemory, const KitPins& pins, std::span<const std::uint8_t> newChipFlash)
    : files_(InMemory {}, mcu_, newChipFlash)
    , pins_(pins)
{
    bus_.levelsNow = [this] { return wireLevels(); };
    pageBuffer_.fill(0xFF);
    blank_ = std::all_of(flash_.begin(), flash_.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool VirtualChip::runsProgram() const
{
    return (pins_.reset || !(fuses_.high & Rstdisbl)) && !blank_;
}

bool VirtualChip::serialProgrammingPossible() const
{
    // With RSTDISBL programmed the RESET pin is an I/O pin and cannot hold the chip in
    // reset; with SPIEN unprogrammed the interface is switched off.
    return (fuses_.high & Rstdisbl) && !(fuses_.high & Spien);
}

double VirtualChip::minSckPhaseMs() const
{
    // Both SCK phases must last longer than two CPU clock cycles.
    return 2.0 * 1000.0 / cpuHz_;
}

void VirtualChip::pinsChanged(double t, const KitPins& pins)
{
    const KitPins before = std::exchange(pins_, pins);
    if (before.reset != pins.reset && pins.reset)
        listening_ = enabled_ = false; // the chip starts its program
    if (before.sck != pins.sck && listening_) {
        if (pins.sck)
            sckRose(t, pins.mosi);
        else
            sckFell(t);
    }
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
        resetFell(t);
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
    if (listening_)
        return ((shiftOut_ >> outBit_) & 1) != 0;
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
    mcu_.onEepromWrite = [this](int) { saveEeprom(); };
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

void VirtualChip::resetFell(double t)
{
    // The chip in reset runs on the clock its fuses select, as latched when it last left
    // reset: fuse changes take effect only at the next entry into programming mode. Fuses that
    // select an external clock, which the kit does not have, leave nothing to shift with.
    cpuHz_ = kit_ ? mcu_.clockHz() : 1e6;
    listening_ = serialProgrammingPossible() && cpuHz_ > 0;
    enabled_ = false;
    lastPageWritten_ = -1;
    programmedInReset_ = false;
    resetLowAt_ = t;
    bits_ = 0;
    shiftIn_ = 0;
    bitTaken_ = false;
    broken_ = startedBusy_ = false;
    shiftOut_ = 0;
    outBit_ = 7;
    pageBuffer_.fill(0xFF);
    eepromPageLoaded_ = 0;
}

void VirtualChip::violate(const std::string& why)
{
    // One count per instruction, however many rules it broke.
    if (!broken_)
        ++violations_;
    broken_ = true;
    lastViolation_ = why;
}

void VirtualChip::sckRose(double t, bool mosi)
{
    if (bits_ == 0) {
        broken_ = false;
        startedBusy_ = t < busyUntil_;
        if (t - resetLowAt_ < ResetToEnableMs)
            violate("instruction " + millis(t - resetLowAt_) + " after RESET went low");
    }
    const double low = t - lastFall_;
    if (low <= minSckPhaseMs())
        violate("SCK low for " + millis(low) + ", bit " + std::to_string(bits_));
    lastRise_ = t;
    bitTaken_ = true;

    shiftIn_ = static_cast<std::uint8_t>((shiftIn_ << 1) | (mosi ? 1 : 0));
    ++bits_;
    if (bits_ % 8 != 0)
        return;
    instruction_[static_cast<std::size_t>(bits_ / 8 - 1)] = shiftIn_;
    // Polling the busy flag is the one instruction allowed while a write is under way.
    if (bits_ == 8 && startedBusy_ && instruction_[0] != avr::prog::Of(Op::PollBusy).first)
        violate("instruction " + hex(instruction_[0]) + " while a write was busy");
}

void VirtualChip::sckFell(double t)
{
    lastFall_ = t;
    if (!std::exchange(bitTaken_, false))
        return;
    const double high = t - lastRise_;
    if (high <= minSckPhaseMs())
        violate("SCK high for " + millis(high) + ", bit " + std::to_string(bits_ - 1));

    // The output bit changes on the falling edge, ready for the next rising one. After a
    // whole byte the register takes the next byte to shift out: the byte just received, or
    // the answer of a read instruction during its fourth byte.
    if (bits_ % 8 != 0) {
        --outBit_;
        return;
    }
    const int byte = bits_ / 8;
    if (!enabled_) {
        // Before programming is enabled the only answer is the 0x53 of Programming Enable,
        // and only when the chip saw the instruction in step with the programmer: that
        // echo is how the programmer learns that the chip counts bits from the same edge.
        shiftOut_ = byte == 2 && enableShifted() ? avr::prog::EnableEcho : std::uint8_t {0x00};
    } else {
        shiftOut_ = instruction_[static_cast<std::size_t>(byte - 1)];
    }
    if (byte == 3) {
        if (const auto answer = readAnswer(t))
            shiftOut_ = *answer;
    } else if (byte == 4) {
        // Carried out on the falling edge that ends the last bit, once its SCK high time
        // is known to be long enough.
        execute(t);
        bits_ = 0;
    }
    outBit_ = 7;
}

bool VirtualChip::writesLocked() const
{
    // Any programmed lock bit ends further programming; LB2 alone is a reserved mode that the
    // chip treats no more leniently than mode 3.
    return (lock_ & (Lb1 | Lb2)) != (Lb1 | Lb2);
}

bool VirtualChip::readsLocked() const
{
    return !(lock_ & Lb2);
}

std::optional<std::uint8_t> VirtualChip::readAnswer(double t) const
{
    if (!enabled_ || broken_)
        return std::nullopt;
    const auto& in = instruction_;
    const auto* instruction = avr::prog::Decode(in[0], in[1]);
    if (!instruction || !instruction->answers)
        return std::nullopt;
    const int word = ((in[1] & 0x0F) << 8) | in[2];
    const int eepromAddress = ((in[1] & 0x01) << 8) | in[2];
    // A locked memory reads as erased, so its content cannot be told from a blank chip's.
    switch (instruction->op) {
    case Op::ReadFlashLow: return readsLocked() ? 0xFF : flash_[static_cast<std::size_t>(2 * word)];
    case Op::ReadFlashHigh: return readsLocked() ? 0xFF : flash_[static_cast<std::size_t>(2 * word + 1)];
    case Op::ReadEeprom: return readsLocked() ? 0xFF : eeprom_[static_cast<std::size_t>(eepromAddress)];
    case Op::ReadSignature: return (in[2] & 0x03) < 3 ? avr::Signature[in[2] & 0x03] : std::uint8_t {0xFF};
    case Op::ReadCalibration: return in[2] == 0x00 ? CalibrationByte : std::uint8_t {0xFF}; // one byte: 8 MHz
    case Op::ReadFuseLow: return fuses_.low;
    case Op::ReadFuseExtended: return fuses_.extended;
    case Op::ReadLock: return lock_;
    case Op::ReadFuseHigh: return fuses_.high;
    case Op::PollBusy: return static_cast<std::uint8_t>(t < busyUntil_ ? 1 : 0);
    default: break;
    }
    return std::nullopt;
}

void VirtualChip::execute(double t)
{
    if (broken_)
        return;
    const auto& in = instruction_;
    if (!enabled_) {
        // Until Programming Enable is accepted the chip carries out nothing else.
        enabled_ = enableShifted();
        return;
    }
    const auto* instruction = avr::prog::Decode(in[0], in[1]);
    if (!instruction || instruction->answers)
        return; // reads and unknown instructions change nothing
    const auto inPage = static_cast<std::size_t>(in[2] & (PageWords - 1));
    switch (instruction->op) {
    // Loading a page buffer writes no memory, so the lock bits do not refuse it.
    case Op::LoadFlashLow: pageBuffer_[2 * inPage] = in[3]; return;
    case Op::LoadFlashHigh: pageBuffer_[2 * inPage + 1] = in[3]; return;
    case Op::LoadEepromPage: {
        const auto i = static_cast<std::size_t>(in[2] & (EepromPageBytes - 1));
        eepromPage_[i] = in[3];
        eepromPageLoaded_ = static_cast<std::uint8_t>(eepromPageLoaded_ | (1u << i));
        return;
    }
    default: executeWrite(t, *instruction); return;
    }
}

void VirtualChip::executeWrite(double t, const avr::prog::Instruction& instruction)
{
    const auto& in = instruction_;
    const auto word = static_cast<std::size_t>(((in[1] & 0x0F) << 8) | in[2]);
    const auto eepromAddress = static_cast<std::size_t>(((in[1] & 0x01) << 8) | in[2]);
    if (instruction.op == Op::chipErase) {
        // Chip erase is the one way back from programmed lock bits.
        programmedInReset_ = true;
        flash_.fill(0xFF);
        blank_ = true;
        if (fuses_.high & Eesave)
            eeprom_.fill(0xFF);
        lock_ = 0xFF;
        busyUntil_ = t + ChipEraseMs;
        // Every file is tried; the first failure is the one reported.
        std::string error;
        for (const auto save : {&VirtualChip::saveFlash, &VirtualChip::saveEeprom, &VirtualChip::saveLock}) {
            (this->*save)();
            if (error.empty())
                error = files_.error();
        }
        files_.setError(error);
        return;
    }
    if (instruction.writesMemory && writesLocked()) {
        // Refused without a word, as the chip does; the buffers are spent all the same.
        pageBuffer_.fill(0xFF);
        eepromPageLoaded_ = 0;
        return;
    }
    programmedInReset_ = true;
    switch (instruction.op) {
    case Op::WriteFlashPage: {
        // Programming only clears bits: a page written over unerased data keeps the AND.
        const std::size_t first = (word & ~std::size_t {PageWords - 1}) * 2;
        for (std::size_t i = 0; i < pageBuffer_.size(); ++i) {
            flash_[first + i] &= pageBuffer_[i];
            blank_ = blank_ && flash_[first + i] == 0xFF;
        }
        pageBuffer_.fill(0xFF);
        busyUntil_ = t + PageWriteMs;
        lastPageWritten_ = static_cast<int>(first / pageBuffer_.size());
        saveFlash();
        return;
    }
    case Op::WriteEeprom:
        // Each EEPROM byte is erased before it is written, so it takes the value whole.
        eeprom_[eepromAddress] = in[3];
        busyUntil_ = t + EepromWriteMs;
        saveEeprom();
        return;
    case Op::WriteEepromPage: {
        // Only the bytes loaded since the last page write change.
        const std::size_t first = eepromAddress & ~std::size_t {EepromPageBytes - 1};
        for (std::size_t i = 0; i < EepromPageBytes; ++i) {
            if (eepromPageLoaded_ & (1u << i))
                eeprom_[first + i] = eepromPage_[i];
        }
        eepromPageLoaded_ = 0;
        busyUntil_ = t + EepromWriteMs;
        saveEeprom();
        return;
    }
    case Op::WriteFuseLow: fuses_.low = in[3]; break;
    case Op::WriteFuseHigh:
        // SPIEN cannot be changed over the interface that it switches.
        fuses_.high = static_cast<std::uint8_t>((in[3] & ~Spien) | (fuses_.high & Spien));
        break;
    case Op::WriteFuseExtended: fuses_.extended = in[3] | 0xFE; break;
    case Op::WriteLock:
        // Lock bits can only be programmed further; only a chip erase clears them.
        lock_ &= static_cast<std::uint8_t>(in[3] | LockUnused);
        busyUntil_ = t + FuseWriteMs;
        saveLock();
        return;
    default: return;
    }
    busyUntil_ = t + FuseWriteMs;
    saveFuses();
}

std::string VirtualChip::insertNewChip(bool blank)
{
    std::string error = files_.removeAll();
    files_.fillNewChipFlash(blank);
    eeprom_.fill(0xFF);
    fuses_ = Fuses {};
    lock_ = 0xFF;
    blank_ = std::all_of(flash_.begin(), flash_.end(), [](std::uint8_t b) { return b == 0xFF; });
    busyUntil_ = -1e300;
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
        listening_ = enabled_ = false;
    else
        resetFell(ranTo_);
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
    blank_ = std::all_of(flash_.begin(), flash_.end(), [](std::uint8_t b) { return b == 0xFF; });
    // The chip erase before the upload: the EEPROM goes too unless EESAVE is programmed.
    // avr-gdb's load writes the .eeprom section before it programs the flash, or after, as
    // the memory map has it: what the debugger wrote since the chip last ran belongs to this
    // load and stays.
    if (fuses_.high & Eesave) {
        for (std::size_t i = 0; i < eeprom_.size(); ++i)
            if (!debugEepromWritten_[i])
                eeprom_[i] = 0xFF;
        saveEeprom();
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
    saveEeprom();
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

void VirtualChip::saveFuses()
{
    files_.saveFuses();
}

void VirtualChip::saveEeprom()
{
    files_.saveEeprom();
}

void VirtualChip::saveLock()
{
    files_.saveLock();
}

} // namespace korvalin
