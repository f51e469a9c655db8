#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvalin::gdb {

// Why the chip stopped, as the stop reply tells it.
struct StopEvent {
    enum Kind : std::uint8_t {
        Step, // a single step ended
        Interrupt, // Ctrl-C from the debugger
        Breakpoint, // at the PC, before its instruction
        WatchRead,
        WatchWrite,
        Reset, // the chip was reset under the debugger (the kit's button)
        Programmed, // a programming cycle ended and the chip starts its new program
    } kind = Step;
    std::uint16_t dataAddress = 0; // the data address of a watched access
};

// avr-gdb's register file: r0..r31, SREG, SP, and PC as a byte address.
struct Registers {
    std::array<std::uint8_t, 32> r {};
    std::uint8_t sreg = 0;
    std::uint16_t sp = 0;
    std::uint32_t pc = 0; // byte address
};

// The chip as the protocol sees it. The data space is read without side effects on the
// peripherals; flash and EEPROM are the chip's memories. Addresses here are each space's own
// (the session maps avr-gdb's 0x800000 and 0x810000 offsets).
class Target {
public:
    static constexpr std::uint32_t FlashSize = 8192;
    static constexpr std::uint32_t FlashPage = 64;
    static constexpr std::uint32_t DataSize = 0x260;
    static constexpr std::uint32_t EepromSize = 512;

    virtual ~Target() = default;

    // The debugger arrived: the chip halts where it is. It left: breakpoints and watchpoints
    // go, and the chip runs on.
    virtual void attach() = 0;
    virtual void detach() = 0;

    virtual Registers registers() = 0;
    virtual void setRegisters(const Registers& regs) = 0;

    virtual std::uint8_t readData(std::uint16_t addr) = 0;
    virtual void writeData(std::uint16_t addr, std::uint8_t value) = 0;
    virtual std::uint8_t readFlash(std::uint16_t addr) = 0;
    virtual std::uint8_t readEeprom(std::uint16_t addr) = 0;
    // Bytes written into the EEPROM stay there, as the program's writes do.
    virtual void writeEeprom(std::uint16_t addr, const std::vector<std::uint8_t>& bytes) = 0;
    // A new program: every byte of the flash at once, as after an upload (the EEPROM follows
    // EESAVE), and the chip starts it from reset, halted.
    virtual void programFlash(const std::vector<std::uint8_t>& image) = 0;

    virtual void setBreakpoint(std::uint16_t byteAddress, bool on) = 0;
    // Read and write bits (1, 2) for one data address; 0 removes the watch.
    virtual void setWatch(std::uint16_t addr, std::uint8_t kinds) = 0;

    // Runs until a stop, which the target reports to the session's stopped() later.
    virtual void resume() = 0;
    // One instruction (or an interrupt's entry) while halted.
    virtual StopEvent step() = 0;
    // Halts a running chip now.
    virtual void halt() = 0;
    // Power-on reset; the chip stays halted at the reset vector.
    virtual void reset() = 0;
    // While running: brings the chip up to the present now, so that a stop is seen soon.
    virtual void poll() { }
    // Stops of a running chip that it reached by itself.
    std::function<void(const StopEvent&)> onStop;
};

} // namespace korvalin::gdb
