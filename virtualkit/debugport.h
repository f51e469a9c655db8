#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvalin {

class VirtualChip;

// The chip's debug port: what a debugger may do to the chip in its socket. Halts and steps go
// through the socket, so that the board's time stands still with the chip; registers and
// memory are read without side effects on the peripherals.
class DebugPort {
public:
    explicit DebugPort(VirtualChip& chip);

    struct CpuRegisters {
        std::array<std::uint8_t, 32> r {};
        std::uint8_t sreg = 0;
        std::uint16_t sp = 0;
        std::uint16_t pc = 0; // word address
    };
    // Why the chip stopped by itself: a breakpoint, or a watched read or write of `address`.
    struct Stop {
        enum Kind : std::uint8_t { None, Breakpoint, Read, Write } kind = None;
        std::uint16_t address = 0;
    };

    // Attaching halts the chip; while attached, its own stops and a reset by a programming
    // cycle (reset true) are told to onStop. Detaching removes every breakpoint and watch;
    // setAttached(false) then lets the chip run free of the debugger.
    void attach(std::function<void(bool reset)> onStop);
    void detach();
    void setAttached(bool on);
    bool attached() const;
    // The reset told last ended a low phase of RESET in which a programmer wrote the chip.
    bool resetProgrammed() const;

    void halt();
    void resume();
    bool halted() const;
    // One instruction (or an interrupt's entry) of the halted chip.
    void step();
    Stop lastStop() const;

    CpuRegisters registers() const;
    // Instructions carried out since power-on.
    std::int64_t instructions() const;
    // The stack pointer keeps only the bits the chip has.
    void setRegisters(const CpuRegisters& regs);
    std::uint8_t readData(std::uint16_t address) const;
    // An I/O register takes the write as from the program, so that PORTB drives the pins.
    void writeData(std::uint16_t address, std::uint8_t value);
    std::uint8_t readFlash(std::uint16_t address) const;
    std::uint8_t readEeprom(std::uint16_t address) const;
    void writeEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes);
    // A whole new flash, saved as after an upload; the chip restarts from power-on.
    void program(const std::vector<std::uint8_t>& image);
    // Power-on reset.
    void reset();

    void setBreakpoint(std::uint16_t wordAddress, bool on);
    // Read (1) and write (2) bits for one data address; 0 removes the watch.
    void setWatch(std::uint16_t address, std::uint8_t kinds);

private:
    VirtualChip& chip_;
};

} // namespace korvalin
