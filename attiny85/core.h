#pragma once

#include "attiny85/picos.h"
#include "attiny85/registers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// The AVR engine: an ATtiny85 (avr25 core, 12-bit PC) executed cycle by cycle. It knows
// nothing of the board it sits on; the outside world reaches it only through pin levels,
// analog voltages and time (see attiny85.h).
namespace korvalin::avr {

using Cycle = std::int64_t; // system clock cycles since power-on

// Data space of the ATtiny85: 32 registers, 64 I/O registers, 512 bytes of SRAM.
constexpr int RegisterCount = 32;
constexpr std::uint16_t IoBase = 0x20; // data address of I/O address 0
constexpr int IoCount = 64;
constexpr std::uint16_t SramBase = 0x60;
constexpr int SramBytes = 512;
constexpr int DataBytes = SramBase + SramBytes; // 0x260; RAMEND = 0x25F
constexpr int FlashBytes = 8192;
constexpr int FlashWords = FlashBytes / 2; // the PC wraps here
constexpr int EepromBytes = 512;
constexpr int VectorCount = 15; // 0 is RESET

// Data addresses of the registers the core itself owns.
constexpr std::uint16_t SregAddr = reg::SREG;
constexpr std::uint16_t SphAddr = reg::SPH;
constexpr std::uint16_t SplAddr = reg::SPL;
constexpr std::uint16_t McucrAddr = reg::MCUCR; // SE, SM1:0 are the core's; PUD, ISC0x peripherals'

enum class SleepMode { Awake, Idle, AdcNoiseReduction, PowerDown };

class Core;

// A write by the program to an I/O register, as the register's write hooks see it.
struct IoWrite {
    std::uint16_t addr;
    std::uint8_t value; // what the instruction writes
    std::uint8_t old; // what the register held before
    // The bits the instruction writes: 0xFF but for SBI and CBI, which write one bit of I/O
    // addresses 0x00..0x1F, so that a status flag beside it that reads 1 is not cleared by
    // writing it back.
    std::uint8_t mask;
    // The bits written as 1 (flags cleared by writing one, strobes).
    std::uint8_t ones() const { return static_cast<std::uint8_t>(value & mask); }
};

// Something that happens at a point in engine time (a timer's overflow, a conversion's end,
// the watchdog's time-out). Peripherals keep their state lazily and schedule only the moments
// at which something visible happens, so the core runs straight-line code between events.
class Event {
public:
    virtual ~Event() = default;
    virtual void fire(Core& core, Picos when) = 0;

private:
    friend class Core;
    Picos at_ = -1; // -1: not scheduled
};

// A part of the chip beside the CPU. It registers its I/O hooks and interrupt sources in its
// constructor; the core tells it of resets, clock changes and sleep.
class Peripheral {
public:
    virtual ~Peripheral() = default;
    // Any reset (power-on, external, watchdog): registers back to their initial values.
    // The core has already cleared the I/O space to 0 before calling this.
    virtual void reset(Core& /*core*/) { }
    // The system clock's period changed (CLKPR, fuses at reset); events scheduled for a number
    // of system clock cycles must be scheduled anew.
    virtual void clockChanged(Core& /*core*/) { }
    // The CPU went to sleep in `mode`, or woke up (mode Awake).
    virtual void sleepChanged(Core& /*core*/, SleepMode /*mode*/) { }
    // The core serviced `vector`, which this peripheral raised: the datasheet clears the flag
    // of most sources in hardware when their vector is executed.
    virtual void interruptServiced(Core& /*core*/, int /*vector*/) { }
};

// The CPU core with its data space, the interrupt controller and the event scheduler.
class Core {
public:
    using ReadHook = std::function<std::uint8_t(Core&, std::uint16_t addr)>;
    // Decides what a written I/O register holds: given the write and `store`, what the hooks
    // registered before it decided (the written value for the first), returns the byte to store.
    // The register still holds w.old while the hooks run; one that needs the new value in place
    // to act on it (a timer's reschedule) stores it first, only its own bits of a shared register.
    using WriteHook = std::function<std::uint8_t(Core&, const IoWrite& w, std::uint8_t store)>;

    explicit Core(const std::array<std::uint8_t, FlashBytes>& flash);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // --- wiring, done once by the chip ---
    void addPeripheral(Peripheral* p);
    // A read of this data address (0x20..0x5F) returns the hook's value instead of data().
    void onRead(std::uint16_t addr, ReadHook hook);
    // A write to this data address runs every hook of it in the order registered; the last
    // one's answer is stored (flags cleared by writing 1, read-only bits, strobes reading 0).
    void onWrite(std::uint16_t addr, WriteHook hook);
    // The peripheral that owns `vector` and is told when it is serviced.
    void setVectorOwner(int vector, Peripheral* owner);

    // --- state ---
    std::uint8_t* data() { return data_.data(); }
    std::uint8_t reg(int r) const { return data_[r]; }
    std::uint16_t pc() const { return pc_; } // word address
    void setPc(std::uint16_t wordAddress) { pc_ = wordAddress % FlashWords; }
    std::uint8_t sreg() const { return data_[SregAddr]; }
    std::uint16_t sp() const;
    Cycle cycles() const { return cycles_; }
    Picos now() const; // engine time of the current cycle
    SleepMode sleepMode() const { return sleep_; }
    // Opcodes the ATtiny85 does not have that were met, each executed as a one-word, one-cycle
    // NOP: MUL, MULS, MULSU, FMUL*, JMP and CALL (no 22-bit PC here: one word, the next word
    // runs as an instruction of its own), EIJMP, EICALL, ELPM, SPM Z+, DES, XCH, LAS, LAC,
    // LAT, and the unassigned encodings (0x0001..0x00FF, 0xFxx8 with bit 3 set, ...).
    std::int64_t illegalOpcodes() const { return illegal_; }
    // Instructions executed since construction.
    std::int64_t instructions() const { return instructions_; }

    // I/O access as the program sees it (hooks included), for peripherals and tests. While a
    // hook runs for an instruction's access, cycles() is the cycle of that access: the
    // instruction's last cycle (a 2-cycle ST at cycle c writes at c + 1).
    // Addresses above RAMEND (0x260..0xFFFF) map to nothing: reads give 0, writes are lost.
    std::uint8_t readData(std::uint16_t addr);
    // `mask`: the bits written, 0xFF but for SBI and CBI (see IoWrite).
    void writeData(std::uint16_t addr, std::uint8_t value, std::uint8_t mask = 0xFF);

    // --- what the engine does not model ---
    // Every read and write of `addr` by the program counts as unmodelled (reserved addresses,
    // DWDR); a hook counts an unmodelled bit with noteUnmodelled().
    void setUnmodelled(std::uint16_t addr);
    void noteUnmodelled(std::uint16_t addr);
    std::int64_t unmodelledAccesses() const { return unmodelled_; }
    int firstUnmodelledAddress() const { return firstUnmodelled_; } // -1: none yet
    // A module shut down by PRR: its registers read 0 and ignore writes.
    void setGated(std::uint16_t addr, bool gated);

    // --- clock ---
    // The length of one system clock cycle. Changing it keeps now() continuous and tells
    // every peripheral. With `from` after cycles(), cycles before it keep the old length and
    // the peripherals hear of the change when the CPU reaches `from` (CLKPR's switch time).
    void setCyclePicos(Picos p);
    void setCyclePicos(Picos p, Cycle from);
    // The length of the current cycle.
    Picos cyclePicos() const { return cycles_ >= switchCycle_ ? switchPs_ : cyclePs_; }
    // The first cycle that starts at or after engine time t.
    Cycle cycleAt(Picos t) const;
    Picos timeOfCycle(Cycle c) const;

    // --- interrupts ---
    // A peripheral's interrupt condition (flag and enable both set) for `vector` 1..14.
    void setInterrupt(int vector, bool raised);

    // --- events ---
    void schedule(Event& e, Picos when); // replaces an earlier schedule of e
    void cancel(Event& e);
    bool scheduled(const Event& e) const { return e.at_ >= 0; }
    // Fires now every event due before t, so that what they change is heard before a change
    // at t: a register write takes effect at the end of its cycle, after a faster clock's
    // edges earlier in that cycle. Does nothing while an event fires (events fire in order).
    void fireEventsBefore(Picos t);

    // --- reset and running ---
    // Reset: PC 0, SREG and the I/O space cleared, SP = RAMEND, every peripheral reset.
    // Registers and SRAM keep their contents, as on the chip.
    void reset();
    // Hold the CPU (RESET low, start-up delay): time passes, events fire, nothing executes.
    void setHalted(bool halted) { halted_ = halted; }
    bool halted() const { return halted_; }
    // Run until engine time t: instructions, interrupts and events in time order. The last
    // instruction may end a few cycles after t; the next call starts from there.
    void runUntil(Picos t);
    // Execute one instruction (or one interrupt entry, or one sleeping cycle); for tests.
    void step();
    // Called when SLEEP executes with SE set; the chip decides the mode from MCUCR.
    std::function<void(Core&)> onSleep;
    // Called when WDR or SPM executes (BREAK is a NOP: no on-chip debugger is modelled).
    std::function<void(Core&)> onWdr;
    std::function<void(Core&)> onSpm;
    void wake(); // leaves sleep; the next pending interrupt is serviced after the wake-up
    // Sleep in `mode` (the SLEEP instruction does this from MCUCR before calling onSleep).
    void enterSleep(SleepMode mode);
    // The CPU executes nothing for n more cycles (wake-up, EEPROM access, SPM), while time and
    // events go on; stalls add up. Asked from an instruction's hook, the n cycles follow that
    // instruction.
    void stall(Cycle n);
    // Flash bytes [firstByte, firstByte + count) changed (SPM, a new program): decode anew.
    // reset() decodes the whole flash anew.
    void flashChanged(int firstByte, int count);
    // LPM executed up to and including cycle `until` asks onLpm first (the SPMCSR RFLB and
    // RSIG reads); onLpm returns the byte, or -1 for the flash byte at Z.
    void overrideLpmUntil(Cycle until) { lpmOverrideUntil_ = until; }
    std::function<int(Core&, std::uint16_t z)> onLpm;

    // --- debugger ---
    // A breakpoint ends the run before the instruction at its word address executes. Any
    // number may be set; the flash stays as it is (the decoded copy carries the mark).
    void setBreakpoint(std::uint16_t wordAddress, bool on);
    bool breakpoint(std::uint16_t wordAddress) const { return breakpoints_[wordAddress % FlashWords] != 0; }
    // Watchpoints on data addresses (0..RAMEND): an access by the program of a kind in `kinds`
    // ends the run after the instruction that made it, whatever instruction that was (IN/OUT,
    // SBI/CBI, every LD/ST form, PUSH/POP, RCALL/ICALL/RET and interrupt entry on the stack).
    enum WatchKind : std::uint8_t { WatchRead = 1, WatchWrite = 2 };
    void setWatch(std::uint16_t addr, std::uint8_t kinds);
    struct DebugStop {
        enum Kind : std::uint8_t { None, Breakpoint, Read, Write } kind = None;
        std::uint16_t addr = 0; // word address of a breakpoint, data address of an access
    };
    // Why the last run ended early; runUntil() and step() do nothing until resume().
    const DebugStop& debugStop() const { return debugStop_; }
    // Clears the stop; a breakpoint at the current PC does not stop the first instruction.
    void resume();
    // A data byte as the debugger sees it: no read hook with a side effect runs (onPeek
    // stands in for those), so no flag is cleared and no data register consumed.
    std::uint8_t peekData(std::uint16_t addr);
    // A read of this address by the debugger returns the hook's value instead of running the
    // read hook, whose own read would change the peripheral.
    void onPeek(std::uint16_t addr, ReadHook hook);

private:
    // Implementation's business; the members here only fix the layout that inline accessors use.
    const std::array<std::uint8_t, FlashBytes>& flash_;
    std::array<std::uint8_t, DataBytes> data_ {};
    std::uint16_t pc_ = 0;
    Cycle cycles_ = 0;
    Picos basePs_ = 0;
    Cycle baseCycle_ = 0;
    Picos cyclePs_ = 1'000'000; // 1 MHz
    Cycle switchCycle_ = std::numeric_limits<Cycle>::max(); // a pending clock change: from here
    Picos switchPs_ = 0; // ... cycles last this long
    Picos nextEventAt_ = -1;
    SleepMode sleep_ = SleepMode::Awake;
    bool halted_ = false;
    std::uint16_t raised_ = 0;
    std::int64_t illegal_ = 0;
    std::int64_t instructions_ = 0;
    bool inInstruction_ = false; // a hook runs for an instruction's access
    std::uint64_t unmodelledMask_ = 0; // bit a - IoBase: address a is unmodelled
    std::uint64_t gatedMask_ = 0;
    std::int64_t unmodelled_ = 0;
    int firstUnmodelled_ = -1;
    std::vector<Peripheral*> peripherals_;
    std::array<Peripheral*, VectorCount> vectorOwner_ {};
    std::array<ReadHook, IoCount> readHooks_ {};
    std::array<std::vector<WriteHook>, IoCount> writeHooks_ {};
    std::vector<Event*> events_;

    // The ATtiny85 implements SP9:8 of SPH only (512 bytes of SRAM).
    static constexpr std::uint8_t SphMask = 0x03;
    struct Decoded;
    std::unique_ptr<Decoded[]> decoded_;
    Cycle limit_ = 0; // execute() runs while cycles_ < limit_
    Cycle nextEventCycle_ = 0;
    Cycle stallUntil_ = 0;
    Cycle lpmOverrideUntil_ = -1;
    bool afterIEnable_ = false; // SEI or RETI just ran
    bool restarted_ = false; // reset() ran inside execute()
    bool firing_ = false; // an event fires: schedule() and cancel() leave the next event to it
    std::array<std::uint8_t, FlashWords> breakpoints_ {};
    std::array<std::uint8_t, DataBytes> watches_ {};
    int watchCount_ = 0;
    DebugStop debugStop_;
    std::uint16_t resumePc_ = 0;
    Cycle resumeCycle_ = -1;
    std::array<ReadHook, IoCount> peekHooks_ {};
    void watchHit(std::uint16_t addr, DebugStop::Kind kind);
    bool watchedAccess(std::uint16_t addr, WatchKind kind); // true: the run ends after this
    struct Exec; // the interpreter's working state (interpreter.cpp)

    std::uint16_t flashWord(std::uint16_t wordAddress) const
    {
        return static_cast<std::uint16_t>(flash_[2u * wordAddress] | (flash_[2u * wordAddress + 1] << 8));
    }
    Decoded decode(std::uint16_t pc) const;
    void setSp(std::uint16_t v);
    void push(std::uint8_t v);
    void recomputeNextEvent();
    void fireDueEvents();
    void fireEarliest();
    void commitClockSwitch();
    int pendingVector() const;
    void serviceInterrupt(int vector);
    int attend();
    bool blocked() const;
    void execute();
    void sleepInstruction();
};

// For a write hook that acts on the register's new value: stores `v` now and answers it.
inline std::uint8_t storeNow(Core& core, std::uint16_t addr, std::uint8_t v)
{
    core.data()[addr] = v;
    return v;
}

} // namespace korvalin::avr
