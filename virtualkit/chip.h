#pragma once

#include "attiny85/attiny85.h"
#include "virtualkit/chipmemoryfiles.h"
#include "virtualkit/kitboard.h"
#include "virtualkit/pinbus.h"
#include "virtualkit/programmingslave.h"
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

// The kit's ATtiny85 on its board. While RESET is low it is the serial programming slave
// (ProgrammingSlave); when RESET goes high the AVR engine runs the program in its flash after
// the start-up time its fuses give (a blank chip runs nothing), with the board's parts on its
// pins. Its memories are the engine's own and live in four files in the directory it is given
// (ChipMemoryFiles), so the chip keeps its program, EEPROM, fuses and lock bits between runs
// the way a real one does. Its wires are one PinBus; kit and engine time meet in one
// TimeBridge.
//
//     VirtualChip chip(".", kit.pins());
//     kit.attach(&chip); // the chip must outlive the kit's use
class VirtualChip final : public KitDevice {
public:
    static constexpr int FlashBytes = avr::FlashBytes;
    static constexpr int PageWords = ProgrammingSlave::PageWords;
    static constexpr int Pages = FlashBytes / (2 * PageWords);
    static constexpr const char* FlashFileName = ChipMemoryFiles::FlashFileName;
    static constexpr const char* FusesFileName = ChipMemoryFiles::FusesFileName;
    static constexpr int EepromBytes = avr::EepromBytes;
    static constexpr const char* EepromFileName = ChipMemoryFiles::EepromFileName;
    static constexpr const char* LockFileName = ChipMemoryFiles::LockFileName;
    // The factory value of the internal oscillator's calibration, which the chip loads into
    // OSCCAL at reset.
    static constexpr std::uint8_t CalibrationByte = avr::Attiny85::CalibrationByte;
    // The programming slave's page size and busy times, under the chip's name.
    static constexpr int EepromPageBytes = ProgrammingSlave::EepromPageBytes;
    static constexpr double PageWriteMs = ProgrammingSlave::PageWriteMs;
    static constexpr double ChipEraseMs = ProgrammingSlave::ChipEraseMs;
    static constexpr double FuseWriteMs = ProgrammingSlave::FuseWriteMs;
    static constexpr double EepromWriteMs = ProgrammingSlave::EepromWriteMs;
    static constexpr double ResetToEnableMs = ProgrammingSlave::ResetToEnableMs;

    using Fuses = avr::Attiny85::Fuses;
    // The longest the engine runs before the board's voltages are read again as levels on
    // the input pins: the pot and the filter change in milliseconds, not microseconds.
    static constexpr double InputStepMs = 0.5;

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
    const ProgrammingSlave& slave() const { return slave_; }
    bool programmingEnabled() const { return slave_.enabled(); }
    // The programmer takes the 0x53 echo as the chip's yes; to the board it is programming already.
    bool programmingEchoed() const { return slave_.echoed(); }
    int lastPageWritten() const { return slave_.lastPageWritten(); }
    int violations() const { return slave_.violations(); }
    const std::string& lastViolation() const { return slave_.lastViolation(); }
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
    bool programmedInReset() const { return slave_.programmedInReset(); }

private:
    void connect();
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

    avr::Attiny85 mcu_;
    ChipMemoryFiles files_;
    std::array<std::uint8_t, FlashBytes>& flash_ = mcu_.flash();
    Fuses& fuses_ = mcu_.fuses();
    bool blank_ = true;
    std::array<std::uint8_t, EepromBytes>& eeprom_ = mcu_.eeprom();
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

    ProgrammingSlave slave_ {mcu_, files_};

    bool debugAttached_ = false;
    bool debugHalted_ = false;
    bool debugResetPending_ = false; // RESET fell while a debugger was attached
    std::bitset<EepromBytes> debugEepromWritten_; // by the debugger since the chip last ran
};

} // namespace korvalin
