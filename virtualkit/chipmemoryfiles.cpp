#include "virtualkit/chipmemoryfiles.h"

#include "storage/filewriter.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace korvalin {

namespace {

// Lock bits, active when 0; the unused upper bits read as 1.
constexpr std::uint8_t LockUnused = 0xFC;

// Exactly `size` bytes, or nothing: a file that is short, long or unreadable is not memory.
// Only a regular file is opened (a FIFO would block the start, a device never ends); one
// that cannot be used is renamed to "<name>.bad", so that the new chip's first write does not
// destroy it. Why a file that was there is not used goes to `finding`.
bool load(const std::filesystem::path& file, std::uint8_t* data, std::size_t size, std::string& finding)
{
    const FileCheck check = CheckFile(file);
    if (check.kind == FileCheck::Kind::Missing)
        return false;
    if (check.kind == FileCheck::Kind::Refused) {
        finding = check.reason;
        return false;
    }
    const ReadResult read = ReadFileStart(check.target, size + 1);
    if (!read)
        finding = "nicht lesbar";
    else if (read.bytes.size() != size)
        finding = std::to_string(std::max<std::uintmax_t>(read.fileSize, read.bytes.size())) + " Bytes statt "
            + std::to_string(size);
    else {
        std::copy_n(read.bytes.begin(), size, data);
        return true;
    }
    auto aside = file;
    aside += ".bad";
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    finding += ec ? ", nicht beiseitegelegt (" + ErrorText(ec.value()) + ")"
                  : ", als " + aside.filename().string() + " beiseitegelegt";
    return false;
}

} // namespace

ChipMemoryFiles::ChipMemoryFiles(
    std::filesystem::path dir, avr::Attiny85& mcu, std::span<const std::uint8_t> newChipFlash)
    : dir_(std::move(dir))
    , mcu_(mcu)
    , newChipFlash_(newChipFlash.first(std::min(newChipFlash.size(), std::size_t {avr::FlashBytes})))
{
    // Each file that was there but is not used is told, with what the chip has instead.
    const auto loaded = [this](const char* name, std::uint8_t* data, std::size_t size, const char* instead) {
        std::string finding;
        const bool ok = load(dir_ / name, data, size, finding);
        if (!finding.empty())
            startupFindings_.push_back(std::string(name) + ": " + finding + "; " + instead);
        return ok;
    };
    // A flash file not used gives what a new chip holds, and the report says which.
    if (!loaded(FlashFileName, mcu_.flash().data(), mcu_.flash().size(),
            newChipFlash_.empty() ? "der Chip ist leer" : "der Chip hat die Kit-Firmware"))
        fillNewChipFlash(false);
    std::uint8_t f[3];
    if (loaded(FusesFileName, f, 3, "die Fuses sind ab Werk eingestellt")) {
        mcu_.fuses().low = f[0];
        mcu_.fuses().high = f[1];
        mcu_.fuses().extended = f[2] | 0xFE; // only SELFPRGEN exists; the other bits read as 1
    }
    if (!loaded(EepromFileName, mcu_.eeprom().data(), mcu_.eeprom().size(), "das EEPROM ist leer"))
        mcu_.eeprom().fill(0xFF);
    if (loaded(LockFileName, &mcu_.lockBits(), 1, "keine Lock-Bits gesetzt"))
        mcu_.lockBits() |= LockUnused;
    else
        mcu_.lockBits() = 0xFF;
}

ChipMemoryFiles::ChipMemoryFiles(InMemory, avr::Attiny85& mcu, std::span<const std::uint8_t> newChipFlash)
    : inMemory_(true)
    , mcu_(mcu)
    , newChipFlash_(newChipFlash.first(std::min(newChipFlash.size(), std::size_t {avr::FlashBytes})))
{
    fillNewChipFlash(false);
    mcu_.eeprom().fill(0xFF);
    mcu_.lockBits() = 0xFF;
}

void ChipMemoryFiles::saveFlash()
{
    save(FlashFileName, mcu_.flash().data(), mcu_.flash().size());
}

void ChipMemoryFiles::saveFuses()
{
    const std::uint8_t f[3] = {mcu_.fuses().low, mcu_.fuses().high, mcu_.fuses().extended};
    save(FusesFileName, f, 3);
}

void ChipMemoryFiles::saveEeprom()
{
    save(EepromFileName, mcu_.eeprom().data(), mcu_.eeprom().size());
}

void ChipMemoryFiles::saveLock()
{
    save(LockFileName, &mcu_.lockBits(), 1);
}

bool ChipMemoryFiles::save(const char* name, const std::uint8_t* data, std::size_t size)
{
    if (inMemory_)
        return true;
    // Whole or not at all: a full disk or a crash in the middle leaves the old content.
    const auto result = WriteFileSafely(dir_ / name, data, size);
    const bool ok = static_cast<bool>(result);
    // The chip works on with what it holds now; the file decides what the next start brings.
    const std::string_view file = name;
    const char* kept = file == FlashFileName ? "nach einem Neustart hat der Chip wieder das alte Programm"
        : file == EepromFileName             ? "nach einem Neustart hat das EEPROM wieder den alten Inhalt"
        : file == FusesFileName              ? "nach einem Neustart gelten wieder die alten Fuses"
                                             : "nach einem Neustart gelten wieder die alten Lock-Bits";
    error_ = ok ? std::string() : result.error + "; " + kept;
    // Every page write saves the flash: one report per failing file, not one per page.
    if (ok)
        failingFiles_.erase(name);
    else if (failingFiles_.insert(name).second && onError)
        onError(error_);
    return ok;
}

std::string ChipMemoryFiles::removeAll()
{
    std::string error;
    if (inMemory_)
        return error;
    for (const char* name : {FlashFileName, FusesFileName, EepromFileName, LockFileName}) {
        // A folder, FIFO or link to a device in a file's place is not the chip's to remove.
        if (const auto check = CheckFile(dir_ / name); check.kind == FileCheck::Kind::Refused) {
            if (error.empty())
                error = (dir_ / name).string() + ": " + check.reason;
            continue;
        }
        std::error_code failed;
        std::filesystem::remove(dir_ / name, failed);
        if (failed && error.empty())
            error = (dir_ / name).string() + ": " + failed.message();
    }
    return error;
}

void ChipMemoryFiles::fillNewChipFlash(bool blank)
{
    mcu_.flash().fill(0xFF);
    if (!blank)
        std::copy(newChipFlash_.begin(), newChipFlash_.end(), mcu_.flash().begin());
}

} // namespace korvalin
