#include "virtualkit/gdbtarget.h"

#include "virtualkit/chip.h"
#include "virtualkit/virtualkit.h"

#include <algorithm>

namespace korvalin {

using avr::Core;

KitGdbTarget::KitGdbTarget(VirtualKit& kit, VirtualChip& chip)
    : kit_(kit)
    , chip_(chip)
{
}

KitGdbTarget::~KitGdbTarget()
{
    if (chip_.debugAttached())
        detach();
}

void KitGdbTarget::attach()
{
    kit_.catchUp();
    chip_.setDebugAttached(true);
    chip_.setDebugHalt(true);
    chip_.onDebugStop = [this](bool reset) {
        if (onStop)
            onStop(reset ? gdb::StopEvent {gdb::StopEvent::Reset, 0} : lastStop());
    };
}

void KitGdbTarget::detach()
{
    chip_.onDebugStop = nullptr;
    Core& core = chip_.mcu().core();
    for (int w = 0; w < avr::FlashWords; ++w)
        if (core.breakpoint(static_cast<std::uint16_t>(w)))
            core.setBreakpoint(static_cast<std::uint16_t>(w), false);
    for (int a = 0; a < avr::DataBytes; ++a)
        core.setWatch(static_cast<std::uint16_t>(a), 0);
    kit_.catchUp();
    chip_.setDebugAttached(false);
}

gdb::StopEvent KitGdbTarget::lastStop() const
{
    const Core::DebugStop& s = chip_.mcu().core().debugStop();
    switch (s.kind) {
    case Core::DebugStop::Breakpoint: return {gdb::StopEvent::Breakpoint, 0};
    case Core::DebugStop::Read: return {gdb::StopEvent::WatchRead, s.addr};
    case Core::DebugStop::Write: return {gdb::StopEvent::WatchWrite, s.addr};
    case Core::DebugStop::None: break;
    }
    return {gdb::StopEvent::Step, 0};
}

gdb::Registers KitGdbTarget::registers()
{
    const Core& core = chip_.mcu().core();
    gdb::Registers r;
    for (int i = 0; i < 32; ++i)
        r.r[static_cast<std::size_t>(i)] = core.reg(i);
    r.sreg = core.sreg();
    r.sp = core.sp();
    r.pc = 2u * core.pc();
    return r;
}

void KitGdbTarget::setRegisters(const gdb::Registers& regs)
{
    Core& core = chip_.mcu().core();
    std::copy(regs.r.begin(), regs.r.end(), core.data());
    core.data()[avr::SregAddr] = regs.sreg;
    core.data()[avr::SplAddr] = static_cast<std::uint8_t>(regs.sp);
    core.data()[avr::SphAddr] = static_cast<std::uint8_t>((regs.sp >> 8) & 0x03); // SP9:8 only
    core.setPc(static_cast<std::uint16_t>(regs.pc / 2));
}

std::uint8_t KitGdbTarget::readData(std::uint16_t addr)
{
    return chip_.mcu().core().peekData(addr);
}

void KitGdbTarget::writeData(std::uint16_t addr, std::uint8_t value)
{
    Core& core = chip_.mcu().core();
    // An I/O register takes the write as from the program, so that PORTB drives the pins.
    if (addr >= avr::IoBase && addr < avr::SramBase)
        core.writeData(addr, value);
    else if (addr < avr::DataBytes)
        core.data()[addr] = value;
}

std::uint8_t KitGdbTarget::readFlash(std::uint16_t addr)
{
    return addr < avr::FlashBytes ? chip_.flash()[addr] : 0xFF;
}

std::uint8_t KitGdbTarget::readEeprom(std::uint16_t addr)
{
    return addr < avr::EepromBytes ? chip_.eeprom()[addr] : 0xFF;
}

void KitGdbTarget::writeEeprom(std::uint16_t addr, const std::vector<std::uint8_t>& bytes)
{
    chip_.debugWriteEeprom(addr, bytes);
}

void KitGdbTarget::programFlash(const std::vector<std::uint8_t>& image)
{
    std::array<std::uint8_t, avr::FlashBytes> flash;
    flash.fill(0xFF);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), flash.size()), flash.begin());
    chip_.debugProgram(flash);
}

void KitGdbTarget::setBreakpoint(std::uint16_t byteAddress, bool on)
{
    chip_.mcu().core().setBreakpoint(static_cast<std::uint16_t>(byteAddress / 2), on);
}

void KitGdbTarget::setWatch(std::uint16_t addr, std::uint8_t kinds)
{
    chip_.mcu().core().setWatch(addr, kinds);
}

void KitGdbTarget::resume()
{
    chip_.setDebugHalt(false);
}

gdb::StopEvent KitGdbTarget::step()
{
    chip_.debugStep();
    const gdb::StopEvent e = lastStop();
    return e.kind == gdb::StopEvent::Breakpoint ? gdb::StopEvent {} : e;
}

void KitGdbTarget::halt()
{
    chip_.setDebugHalt(true);
}

void KitGdbTarget::reset()
{
    chip_.debugReset();
}

void KitGdbTarget::poll()
{
    kit_.catchUp();
}

} // namespace korvalin
