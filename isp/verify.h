#pragma once

#include "isp/fusedecode.h"

#include <cstdint>
#include <span>
#include <string>

namespace korvalin {

class Isp;

// What reading back after a write found: the first difference and how many bytes differ.
struct VerifyResult {
    int differing = 0;
    std::string where; // "Adresse 0x01A4", "Fuse High"
    std::uint8_t written = 0;
    std::uint8_t read = 0;
    bool ok() const { return differing == 0; }
    // "Prüfung: Adresse 0x01A4 geschrieben 3F, gelesen 00 (3 Bytes verschieden)"; "" when ok.
    std::string text() const;
    void note(const std::string& at, std::uint8_t wrote, std::uint8_t got);
};

// Reads the flash page `page` back (Read Program Memory, low and high byte of each word)
// and adds its differences from `expected`, its 64 bytes, to `result`. Programming enabled.
void VerifyPage(Isp& isp, int page, std::span<const std::uint8_t> expected, VerifyResult& result);

// Reads the fuses back and compares the bits the chip has: the extended byte holds only
// SELFPRGEN, its other bits read 1 whatever was written. Programming enabled.
VerifyResult VerifyFuses(Isp& isp, const FuseBytes& written);

} // namespace korvalin
