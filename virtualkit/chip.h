#pragma once

#include "attiny85/attiny85.h"
#include "attiny85/serialprogramming.h"
#include "virtualkit/chipmemoryfiles.h"
#include "virtualkit/kitboard.h"
#include "virtualkit/pinbus.h"
#include "virtualkit/timebridge.h"
#include "virtualkit/virtualkit.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvalin {

// The kit's ATtiny85 on its board. While RESET is low it is the serial programming slave;
// when RESET goes high the AVR engine runs the program in its flash after the start-up time
// its fuses give (a blank chip runs nothing), with the board's parts on its pins. Flash and
// fuses are the engine's own and live in two files in the directory it is given, so the
// chip keeps its program and fuses between runs the way a real one does.
//
// As a programming slave it learns of the programmer only through edges on RESET, SCK (PB2)
// and MOSI (PB0), and answers on MISO (PB1).
// With RESET low it takes a bit from MOSI on every rising SCK edge, MSB first, 32 bits to an
// instruction counted from the RESET edge, and changes MISO on the falling edge. Until
// Programming Enable is accepted its only answer is the 0x53 echo; after that it echoes each
// byte during the next one, and answers reads during their fourth byte. An instruction that
// comes too soon after RESET, while a write is busy, or with an SCK phase of two CPU clocks or
// less is not carried out and is counted in violations(). The CPU clock is the engine's in
// reset: fuses that select an external clock, which the kit lacks, leave the slave deaf.
//
// The EEPROM and the lock bits live in two more files beside them. Programmed lock bits block
// writes of flash, EEPROM and fuses (LB1) and also reads of flash and EEPROM (LB2) until a chip
// erase, which clears the EEPROM too unless the EESAVE fuse keeps it.
//
//     VirtualChip chip(".", kit.pins());
//     kit.attach(&chip); // the chip must outlive the kit's use
class VirtualChip final : public KitDevice {
public:
    static constexpr int FlashBytes = avr::FlashBytes;
    static constexpr int PageWords = 32;
    static constexpr int Pages = FlashBytes / (2 * PageWords);
    static constexpr const char* FlashFileName = ChipMemoryFiles::FlashFileName;
    static constexpr const char* FusesFileName = ChipMemoryFiles::FusesFileName;
    static constexpr int EepromBytes = avr::EepromBytes;
    static constexpr int EepromPageBytes = 4;
    static constexpr const char* EepromFileName = ChipMemoryFiles::EepromFileName;
    static constexpr const char* LockFileName = ChipMemoryFiles::LockFileName;
    // The factory value of the internal oscillator's calibration, which the chip loads into
    // OSCCAL at reset.
    static constexpr std::uint8_t CalibrationByte = avr::Attiny85::CalibrationByte;

    // Busy times of the self-timed writes, from the datasheet.
    static constexpr double PageWriteMs = 4.5;
    static constexpr double ChipEraseMs = 9.0;
    static constexpr double FuseWriteMs = 4.5;
    static constexpr double EepromWriteMs = 4.0;
    // Time from RESET low to the first instruction.
    static constexpr double ResetToEnableMs = 20.0;

    using Fuses = avr::Attiny85::Fuses;
    // The longest the engine runs before the board's voltages are read again as levels on
    // the input pins: the pot and the filter change in milliseconds, not microseconds.
    static constexpr double InputStepMs = 0.5;

    // Loads flash and fuses from `dir`; a file that is missing or not of its exact size gives
    // Loads flash and fuses from `dir`; a file that is missing or not of its exact size gives
    // the content of a new chip (the flash below, factory fuses). A file of the wrong size, or
    // one that cannot be read, is kept aside as "<name>.bad" before a new one is written; one
    // that is not a regular file (a folder, a FIFO, a link to a device) is left alone. `pins`
    // are the levels the chip starts with: those of the kit it is attached to. `newChipFlash`
    // is what a new chip's flash holds from address 0 (the rest erased): the program it comes
    // with, or nothing.
    explicit VirtualChip(
        std::filesystem::path dir, const KitPins& pins = {}, std::span<const std::uint8_t> newChipFlash = {});
    // A new chip whose memories live in memory only: it reads and writes no file, so a run
    // without the window never touches a folder's chip.
    using InMemory = ChipMemoryFiles::InMemory;
    explicit VirtualChip(InMemory, const KitPins& pins = {}, std::span<const std::uint8_t> newChipFlash = {});

    void plugged(VirtualKit& kit, double t, const KitPins& pins) override;
    void runUntil(double t) override;
    void pinsChanged(double t, const KitPins& pins) override;
    std::optional<bool> miso(double t) override;

    avr::Attiny85& mcu() { return mcu_; }
    KitBoard& board() { return board_; }
    // The six wires: every change of their levels, made by the program, the lines or the
    // board, and every change of how the running chip drives a pin. Listeners cost the chip
    // nothing while there are none.
    PinBus& bus() { return bus_; }

    const std::array<std::uint8_t, FlashBytes>& flash() const { return flash_; }
    Fuses fuses() const { return fuses_; }
    const std::array<std::uint8_t, EepromBytes>& eeprom() const { return eeprom_; }
    std::uint8_t lockBits() const { return lock_; }
    bool flashBlank() const { return blank_; }
    // RESET high (or turned into a port pin by RSTDISBL) with a program in the flash.
    bool runsProgram() const;
    // Programming Enable was accepted since RESET last went low.
    bool programmingEnabled() const { return enabled_; }
    // Programming Enable is under way: the chip has echoed 0x53 and waits for its last byte.
    // The programmer takes the echo as the chip's yes; to the board it is programming already.
    bool programmingEchoed() const { return listening_ && !enabled_ && !broken_ && bits_ >= 24 && enableShifted(); }
    // The flash page written last since RESET went low, 0 to 127; -1 before the first.
    int lastPageWritten() const { return lastPageWritten_; }

    // Instructions refused because they broke a timing rule, since construction.
    int violations() const { return violations_; }
    const std::string& lastViolation() const { return lastViolation_; }
    // One German line for each memory file that was there at construction but is not used:
    // the file, why, and what the chip holds instead.
    const std::vector<std::string>& startupFindings() const { return files_.startupFindings(); }
    // Why the last write of a memory file failed; empty when it succeeded.
    const std::string& storageError() const { return files_.error(); }
    // Told the platform's report when a memory file cannot be written: once per file, and
    // again only after that file was written successfully in between.
    std::function<void(const std::string&)> onStorageError;

    // The lines' levels on RESET, PB2 and PB0 as the chip last saw them.
    const KitPins& linePins() const { return pins_; }
    // A new ATtiny85 in the socket: blank EEPROM, factory fuses, no lock bits, the memory
    // files removed, and in the flash the program new chips come with, or nothing when
    // `blank`. A blank flash that a restart would not give is written as the flash file.
    // Empty, or which file could not be removed or written.
    std::string insertNewChip(bool blank = false);
    // New chips come with a program.
    bool newChipsProgrammed() const { return files_.newChipsProgrammed(); }

    // --- debugger ---
    // While a debugger is attached, a halt stops the chip, its timers and what it drives:
    // kit time passes, engine time does not, and line changes do not reach the halted chip
    // (bytes sent to it are lost, as to a chip whose clock stopped). The engine's own stops
    // (breakpoints, watchpoints) halt it too and are told to onDebugStop. RESET going low
    // lets a halted chip run so that it can be programmed; when RESET rises again the chip
    // halts before its first instruction and onDebugStop hears of the reset.
    void setDebugAttached(bool on);
    bool debugAttached() const { return debugAttached_; }
    void setDebugHalt(bool halted);
    bool debugHalted() const { return debugHalted_; }
    std::function<void(bool reset)> onDebugStop;
    // One instruction (or an interrupt's entry) of the halted chip; sleep and start-up
    // delays pass until something executes, for at most MaxStepCycles.
    void debugStep();
    static constexpr int MaxStepCycles = 1'000'000;
    // A program written by the debugger: the whole flash, saved as after an upload, the
    // EEPROM erased unless EESAVE keeps it, and the chip restarted from power-on.
    void debugProgram(const std::array<std::uint8_t, FlashBytes>& image);
    // Power-on reset of the running side, as after a new chip or program.
    void debugReset();
    // EEPROM bytes written by the debugger, saved to the file as the program's writes are.
    // Those written since the chip last ran survive the next debugProgram's erase.
    void debugWriteEeprom(int address, const std::vector<std::uint8_t>& bytes);
    // Memory or fuses were written by a programmer since RESET last fell: the reset that
    // ends this low phase ends a programming cycle, not only a press of the button.
    bool programmedInReset() const { return programmedInReset_; }

private:
    void resetFell(double t);
    void sckRose(double t, bool mosi);
    void sckFell(double t);
    void execute(double t);
    std::optional<std::uint8_t> readAnswer(double t) const;
    void executeWrite(double t, const avr::prog::Instruction& instruction);
    // The first two bytes shifted in are those of Programming Enable.
    bool enableShifted() const
    {
        const auto& enable = avr::prog::Of(avr::prog::Op::Enable);
        return instruction_[0] == enable.first && instruction_[1] == enable.second;
    }
    bool writesLocked() const;
    bool readsLocked() const;
    void violate(const std::string& why);
    bool serialProgrammingPossible() const;
    double minSckPhaseMs() const;
    void resetChanged(double t);
    void engineDrives(int pin, avr::PinDrive drive, avr::Picos t);
    void refreshInputs(double t, bool all = false);
    void reportPb1(double t);
    bool wireLevel(int pin, double t);
    std::uint8_t wireLevels();
    void wiresUpdate(std::initializer_list<int> pins, double t);
    double toMillis(avr::Picos t) const { return time_.toKit(t); }
    avr::Picos toPicos(double t) const { return time_.toEngine(t); }
    void saveFlash();
    void saveFuses();
    void saveEeprom();
    void saveLock();

    avr::Attiny85 mcu_;
    ChipMemoryFiles files_;
    std::array<std::uint8_t, FlashBytes>& flash_ = mcu_.flash();
    Fuses& fuses_ = mcu_.fuses();
    bool blank_ = true;
    std::array<std::uint8_t, 2 * PageWords> pageBuffer_ {};
    std::array<std::uint8_t, EepromBytes>& eeprom_ = mcu_.eeprom();
    std::array<std::uint8_t, EepromPageBytes> eepromPage_ {};
    std::uint8_t eepromPageLoaded_ = 0; // bit i: byte i of the page buffer was loaded
    std::uint8_t& lock_ = mcu_.lockBits(); // the engine reads them by RFLB
    KitPins pins_;

    // The running side.
    VirtualKit* kit_ = nullptr;
    KitBoard board_;
    TimeBridge time_;
    double ranTo_ = 0;
    std::int64_t inputSteps_ = 0; // input refreshes since power-on
    std::array<bool, 6> inputs_ {}; // the levels last given to the engine
    bool pb1_ = true; // the level last reported to the kit
    PinBus bus_;

    // Serial programming state, valid while RESET is low.
    bool listening_ = false;
    bool enabled_ = false;
    int lastPageWritten_ = -1;
    double cpuHz_ = 1e6; // latched when RESET goes low, like the fuses themselves
    double resetLowAt_ = 0;
    double lastRise_ = 0;
    double lastFall_ = -1e300;
    bool bitTaken_ = false; // a rising edge took a bit and its falling edge is still to come
    double busyUntil_ = -1e300;
    int bits_ = 0; // bits of the current instruction taken so far, 0 to 32
    std::uint8_t shiftIn_ = 0;
    std::array<std::uint8_t, 4> instruction_ {};
    bool startedBusy_ = false;
    bool broken_ = false; // the current instruction broke a rule and will not be carried out
    std::uint8_t shiftOut_ = 0;
    int outBit_ = 7;

    int violations_ = 0;
    std::string lastViolation_;

    bool debugAttached_ = false;
    bool debugHalted_ = false;
    bool debugResetPending_ = false; // RESET fell while a debugger was attached
    bool programmedInReset_ = false;
    std::bitset<EepromBytes> debugEepromWritten_; // by the debugger since the chip last ran
};

} // namespace korvalin
