#include "virtualkit/debugport.h"

#include "attiny85/core.h"
#include "virtualkit/chip.h"

#include <algorithm>

namespace korvalin {

namespace {

// The ATtiny85 has SP9:8 of SPH only: 512 bytes of SRAM.
constexpr std::uint8_t SphBits = 0x03;

} // namespace

DebugPort::DebugPort(VirtualChip& chip)
    : chip_(chip)
{
}

void DebugPort::attach(std::function<void(bool reset)> onStop)
{
    chip_.setDebugAttached(true);
    chip_.setDebugHalt(true);
    chip_.onDebugStop = std::move(onStop);
}

void DebugPort::detach()
{
    chip_.onDebugStop = nullptr;
    avr::Core& core = chip_.mcu().core();
    for (int w = 0; w < avr::FlashWords; ++w)
        if (core.breakpoint(static_cast<std::uint16_t>(w)))
            core.setBreakpoint(static_cast<std::uint16_t>(w), false);
    for (int a = 0; a < avr::DataBytes; ++a)
        core.setWatch(static_cast<std::uint16_t>(a), 0);
}

void DebugPort::setAttached(bool on)
{
    chip_.setDebugAttached(on);
}

bool DebugPort::attached() const
{
    return chip_.debugAttached();
}

bool DebugPort::resetProgrammed() const
{
    return chip_.programmedInReset();
}

void DebugPort::halt()
{
    chip_.setDebugHalt(true);
}

void DebugPort::resume()
{
    chip_.setDebugHalt(false);
}

bool DebugPort::halted() const
{
    return chip_.debugHalted();
}

void DebugPort::step()
{
    chip_.debugStep();
}

DebugPort::Stop DebugPort::lastStop() const
{
    const auto& s = chip_.mcu().core().debugStop();
    switch (s.kind) {
    case avr::Core::DebugStop::Breakpoint: return {Stop::Breakpoint, s.addr};
    case avr::Core::DebugStop::Read: return {Stop::Read, s.addr};
    case avr::Core::DebugStop::Write: return {Stop::Write, s.addr};
    case avr::Core::DebugStop::None: break;
    }
    return {};
}

DebugPort::CpuRegisters DebugPort::registers() const
{
    const avr::Core& core = chip_.mcu().core();
    CpuRegisters r;
    for (int i = 0; i < 32; ++i)
        r.r[static_cast<std::size_t>(i)] = core.reg(i);
    r.sreg = core.sreg();
    r.sp = core.sp();
    r.pc = core.pc();
    return r;
}

void DebugPort::setRegisters(const CpuRegisters& regs)
{
    avr::Core& core = chip_.mcu().core();
    std::copy(regs.r.begin(), regs.r.end(), core.data());
    core.data()[avr::SregAddr] = regs.sreg;
    core.data()[avr::SplAddr] = static_cast<std::uint8_t>(regs.sp);
    core.data()[avr::SphAddr] = static_cast<std::uint8_t>((regs.sp >> 8) & SphBits);
    core.setPc(regs.pc);
}

std::int64_t DebugPort::instructions() const
{
    return chip_.mcu().core().instructions();
}

std::uint8_t DebugPort::readData(std::uint16_t address) const
{
    return chip_.mcu().core().peekData(address);
}

void DebugPort::writeData(std::uint16_t address, std::uint8_t value)
{
    avr::Core& core = chip_.mcu().core();
    if (address >= avr::IoBase && address < avr::SramBase)
        core.writeData(address, value);
    else if (address < avr::DataBytes)
        core.data()[address] = value;
}

std::uint8_t DebugPort::readFlash(std::uint16_t address) const
{
    return address < avr::FlashBytes ? chip_.flash()[address] : 0xFF;
}

std::uint8_t DebugPort::readEeprom(std::uint16_t address) const
{
    return address < avr::EepromBytes ? chip_.eeprom()[address] : 0xFF;
}

void DebugPort::writeEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes)
{
    chip_.debugWriteEeprom(address, bytes);
}

void DebugPort::program(const std::vector<std::uint8_t>& image)
{
    std::array<std::uint8_t, avr::FlashBytes> flash;
    flash.fill(0xFF);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), flash.size()), flash.begin());
    chip_.debugProgram(flash);
}

void DebugPort::reset()
{
    chip_.debugReset();
}

void DebugPort::setBreakpoint(std::uint16_t wordAddress, bool on)
{
    chip_.mcu().core().setBreakpoint(wordAddress, on);
}

void DebugPort::setWatch(std::uint16_t address, std::uint8_t kinds)
{
    chip_.mcu().core().setWatch(address, kinds);
}

} // namespace korvalin
