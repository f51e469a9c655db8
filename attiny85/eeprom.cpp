#include "attiny85/eeprom.h"

#include "attiny85/registers.h"

namespace korvalin::avr {

namespace {

using reg::bit;
constexpr std::uint8_t Eepm = bit(reg::EEPM1) | bit(reg::EEPM0);
constexpr int EepmShift = reg::EEPM0;
constexpr std::uint8_t Eerie = bit(reg::EERIE), Eempe = bit(reg::EEMPE), Eepe = bit(reg::EEPE), Eere = bit(reg::EERE);

// EEMPE stays set this many cycles; EEPE written later is ignored.
constexpr int MasterWindowCycles = 4;
// The CPU stops for these many cycles after the instruction that sets the strobe (EECR).
constexpr int WriteStallCycles = 2;
constexpr int ReadStallCycles = 4;

} // namespace

Eeprom::Eeprom(Core& core, std::array<std::uint8_t, EepromBytes>& memory)
    : core_(core)
    , memory_(memory)
{
    core.addPeripheral(this);
    core.setVectorOwner(Vector, this);
    core.onWrite(reg::EECR, [this](Core& c, const IoWrite& w, std::uint8_t) { return writeEecr(c, w.value, w.old); });
    const auto address = [this](Core&, const IoWrite& w, std::uint8_t store) { return writeAddress(w, store); };
    core.onWrite(reg::EEARH, address);
    core.onWrite(reg::EEARL, address);
}

void Eeprom::reset(Core& core)
{
    // A write under way is self-timed and ends anyway; it lands at once so that no reset
    // leaves a byte half programmed.
    if (programming_) {
        core.cancel(done_);
        programmed(core.now());
    }
    core.cancel(masterWindow_);
    updateInterrupt(core);
}

std::uint8_t Eeprom::writeAddress(const IoWrite& w, std::uint8_t store) const
{
    // EEAR cannot change while a write is under way; EEARH has only EEAR8.
    if (programming_)
        return w.old;
    return w.addr == reg::EEARH ? store & 0x01 : store;
}

std::uint8_t Eeprom::writeEecr(Core& core, std::uint8_t value, std::uint8_t old)
{
    std::uint8_t& eecr = core.data()[reg::EECR];
    std::uint8_t next = value & (Eepm | Eerie | Eempe);
    if (programming_)
        next = static_cast<std::uint8_t>((next & ~Eepm) | (old & Eepm) | Eepe); // mode fixed while busy
    if ((value & Eempe) && !(old & Eempe))
        core.schedule(masterWindow_, core.timeOfCycle(core.cycles() + MasterWindowCycles));
    else if (!(value & Eempe))
        core.cancel(masterWindow_);

    if ((value & Eepe) && (old & Eempe) && !programming_) {
        std::uint8_t* d = core.data();
        address_ = ((d[reg::EEARH] & 0x01) << 8) | d[reg::EEARL];
        data_ = d[reg::EEDR];
        mode_ = (next & Eepm) >> EepmShift;
        programming_ = true;
        next |= Eepe;
        const Picos duration = mode_ == 0 ? EraseWritePs : mode_ == 1 ? EraseOnlyPs : WriteOnlyPs;
        core.schedule(done_, core.now() + duration);
        core.stall(WriteStallCycles);
    } else if ((value & Eere) && !programming_) {
        std::uint8_t* d = core.data();
        d[reg::EEDR] = memory_[static_cast<std::size_t>(((d[reg::EEARH] & 0x01) << 8) | d[reg::EEARL])];
        core.stall(ReadStallCycles);
    }
    eecr = next;
    updateInterrupt(core);
    return eecr;
}

void Eeprom::masterWindowClosed(Picos /*when*/)
{
    core_.data()[reg::EECR] &= static_cast<std::uint8_t>(~Eempe);
}

void Eeprom::programmed(Picos /*when*/)
{
    Core& core = core_;
    auto& byte = memory_[static_cast<std::size_t>(address_)];
    switch (mode_) {
    case 0: byte = data_; break;
    case 1: byte = 0xFF; break;
    case 2: byte &= data_; break; // programming alone only clears bits
    default: break; // reserved mode: the cell is left alone
    }
    programming_ = false;
    core.data()[reg::EECR] &= static_cast<std::uint8_t>(~Eepe);
    updateInterrupt(core);
    if (onWrite && mode_ != 3)
        onWrite(address_);
}

void Eeprom::updateInterrupt(Core& core)
{
    // EE_RDY is a level, not a flag: it stays raised as long as the EEPROM is ready.
    // It wakes the CPU from idle and ADC noise reduction, not from power-down: there it waits
    // until something else wakes the chip.
    const std::uint8_t eecr = core.data()[reg::EECR];
    const bool heard = core.sleepMode() != SleepMode::PowerDown;
    core.setInterrupt(Vector, heard && (eecr & Eerie) && !(eecr & Eepe));
}

} // namespace korvalin::avr
