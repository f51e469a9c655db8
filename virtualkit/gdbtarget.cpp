#include "virtualkit/gdbtarget.h"

#include "virtualkit/virtualkit.h"

#include <utility>

namespace korvalin {

KitGdbTarget::KitGdbTarget(VirtualKit& kit, DebugPort port)
    : kit_(kit)
    , port_(port)
{
}

KitGdbTarget::~KitGdbTarget()
{
    if (port_.attached())
        detach();
}

void KitGdbTarget::attach()
{
    kit_.catchUp();
    restartInCycle_.reset();
    port_.attach([this](bool reset) {
        if (reset)
            restarted(port_.resetProgrammed() ? gdb::StopEvent::Programmed : gdb::StopEvent::Reset);
        else if (onStop)
            onStop(lastStop());
    });
}

void KitGdbTarget::restarted(gdb::StopEvent::Kind kind)
{
    if (inCycle_) {
        // A cycle pulses RESET before it writes anything: what it did shows at its end.
        if (restartInCycle_ != gdb::StopEvent::Programmed)
            restartInCycle_ = kind;
        return;
    }
    if (onStop)
        onStop({kind, 0});
}

void KitGdbTarget::cycle(bool busy)
{
    inCycle_ = busy;
    if (!busy && restartInCycle_)
        restarted(*std::exchange(restartInCycle_, std::nullopt));
}

void KitGdbTarget::detach()
{
    port_.detach();
    restartInCycle_.reset();
    kit_.catchUp();
    port_.setAttached(false);
}

gdb::StopEvent KitGdbTarget::lastStop() const
{
    const DebugPort::Stop s = port_.lastStop();
    switch (s.kind) {
    case DebugPort::Stop::Breakpoint: return {gdb::StopEvent::Breakpoint, 0};
    case DebugPort::Stop::Read: return {gdb::StopEvent::WatchRead, s.address};
    case DebugPort::Stop::Write: return {gdb::StopEvent::WatchWrite, s.address};
    case DebugPort::Stop::None: break;
    }
    return {gdb::StopEvent::Step, 0};
}

gdb::Registers KitGdbTarget::registers()
{
    const DebugPort::CpuRegisters cpu = port_.registers();
    gdb::Registers r;
    r.r = cpu.r;
    r.sreg = cpu.sreg;
    r.sp = cpu.sp;
    r.pc = 2u * cpu.pc;
    return r;
}

void KitGdbTarget::setRegisters(const gdb::Registers& regs)
{
    port_.setRegisters({regs.r, regs.sreg, regs.sp, static_cast<std::uint16_t>(regs.pc / 2)});
}

std::uint8_t KitGdbTarget::readData(std::uint16_t addr)
{
    return port_.readData(addr);
}

void KitGdbTarget::writeData(std::uint16_t addr, std::uint8_t value)
{
    port_.writeData(addr, value);
}

std::uint8_t KitGdbTarget::readFlash(std::uint16_t addr)
{
    return port_.readFlash(addr);
}

std::uint8_t KitGdbTarget::readEeprom(std::uint16_t addr)
{
    return port_.readEeprom(addr);
}

void KitGdbTarget::writeEeprom(std::uint16_t addr, const std::vector<std::uint8_t>& bytes)
{
    port_.writeEeprom(addr, bytes);
}

void KitGdbTarget::programFlash(const std::vector<std::uint8_t>& image)
{
    port_.program(image);
}

void KitGdbTarget::setBreakpoint(std::uint16_t byteAddress, bool on)
{
    port_.setBreakpoint(static_cast<std::uint16_t>(byteAddress / 2), on);
}

void KitGdbTarget::setWatch(std::uint16_t addr, std::uint8_t kinds)
{
    port_.setWatch(addr, kinds);
}

void KitGdbTarget::resume()
{
    port_.resume();
}

gdb::StopEvent KitGdbTarget::step()
{
    port_.step();
    const gdb::StopEvent e = lastStop();
    return e.kind == gdb::StopEvent::Breakpoint ? gdb::StopEvent {} : e;
}

void KitGdbTarget::halt()
{
    port_.halt();
}

void KitGdbTarget::reset()
{
    port_.reset();
}

void KitGdbTarget::poll()
{
    kit_.catchUp();
}

} // namespace korvalin
