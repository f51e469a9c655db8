#pragma once

#include "attiny85/attiny85.h"

#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace korvalin {

// The chip's non-volatile memories as four files in one folder, so that it keeps its program,
// EEPROM, fuses and lock bits between runs the way a real one does. A file that is missing or
// not of its exact size gives the content of a new chip. A file of the wrong size, or one that
// cannot be read, is kept aside as "<name>.bad" before a new one is written; one that is not a
// regular file (a folder, a FIFO, a link to a device) is left alone and never written.
class ChipMemoryFiles {
public:
    static constexpr const char* FlashFileName = "VirtualKit.flash"; // 8192 raw bytes
    static constexpr const char* FusesFileName = "VirtualKit.fuses"; // low, high, extended
    static constexpr const char* EepromFileName = "VirtualKit.eeprom"; // 512 raw bytes
    // One byte as Read Lock bits answers it: LB2 bit 1, LB1 bit 0, 0 = programmed.
    static constexpr const char* LockFileName = "VirtualKit.lock";

    // Loads the memories of `mcu` from `dir`. `newChipFlash` is what a new chip's flash holds
    // from address 0 (the rest erased): the program it comes with, or nothing.
    ChipMemoryFiles(std::filesystem::path dir, avr::Attiny85& mcu, std::span<const std::uint8_t> newChipFlash);
    // A new chip whose memories live in memory only: no file is read, written or removed, so
    // a run without the window never touches a folder's chip.
    struct InMemory { };
    ChipMemoryFiles(InMemory, avr::Attiny85& mcu, std::span<const std::uint8_t> newChipFlash);

    void saveFlash();
    void saveFuses();
    void saveEeprom();
    void saveLock();

    // One German line for each file that was there at construction but is not used: the
    // file, why, and what the chip holds instead.
    const std::vector<std::string>& startupFindings() const { return startupFindings_; }
    // Why the last write failed; empty when it succeeded.
    const std::string& error() const { return error_; }
    void setError(std::string error) { error_ = std::move(error); }
    // Told when a file cannot be written: once per file, and again only after that file was
    // written successfully in between.
    std::function<void(const std::string&)> onError;

    // Removes every file but those that are not the chip's to remove; empty, or the first
    // that stayed and why.
    std::string removeAll();
    // The flash of a new chip: the program new chips come with, or erased when `blank`.
    void fillNewChipFlash(bool blank);
    bool newChipsProgrammed() const { return !newChipFlash_.empty(); }

private:
    bool save(const char* name, const std::uint8_t* data, std::size_t size);

    std::filesystem::path dir_;
    bool inMemory_ = false;
    avr::Attiny85& mcu_;
    std::span<const std::uint8_t> newChipFlash_;
    std::string error_;
    std::vector<std::string> startupFindings_;
    std::set<std::string> failingFiles_;
};

} // namespace korvalin
