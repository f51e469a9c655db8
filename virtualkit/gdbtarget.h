#pragma once

#include "gdbserver/target.h"
#include "virtualkit/debugport.h"

#include <optional>

namespace korvalin {

class VirtualKit;

// The virtual kit's chip as avr-gdb's target, through the chip's debug port.
class KitGdbTarget final : public gdb::Target {
public:
    KitGdbTarget(VirtualKit& kit, DebugPort port);
    ~KitGdbTarget() override;

    void attach() override;
    void detach() override;
    gdb::Registers registers() override;
    void setRegisters(const gdb::Registers& regs) override;
    std::uint8_t readData(std::uint16_t addr) override;
    void writeData(std::uint16_t addr, std::uint8_t value) override;
    std::uint8_t readFlash(std::uint16_t addr) override;
    std::uint8_t readEeprom(std::uint16_t addr) override;
    void writeEeprom(std::uint16_t addr, const std::vector<std::uint8_t>& bytes) override;
    void programFlash(const std::vector<std::uint8_t>& image) override;
    void setBreakpoint(std::uint16_t byteAddress, bool on) override;
    void setWatch(std::uint16_t addr, std::uint8_t kinds) override;
    void resume() override;
    gdb::StopEvent step() override;
    void halt() override;
    void reset() override;
    void poll() override;
    // A programming cycle started (true) or ended: the resets it makes are told once, at
    // its end, when the chip holds what the cycle wrote.
    void cycle(bool busy);

private:
    gdb::StopEvent lastStop() const;
    void restarted(gdb::StopEvent::Kind kind);

    VirtualKit& kit_;
    DebugPort port_;
    bool inCycle_ = false;
    std::optional<gdb::StopEvent::Kind> restartInCycle_;
};

} // namespace korvalin
