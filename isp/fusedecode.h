#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvalin {

struct FusePreset;

// What the ATtiny85's three fuse bytes mean, in German, for the "Fuses" tab. A programmed
// fuse bit reads 0.
struct FuseBytes {
    std::uint8_t low;
    std::uint8_t high;
    std::uint8_t extended;
    bool operator==(const FuseBytes&) const = default;
};

struct FuseField {
    std::string name; // "Taktquelle", "CKDIV8", "BODLEVEL", ...
    std::string value; // "interner RC-Oszillator 8 MHz", "programmiert: Takt / 8", ...
};

// Clock source and frequency, system clock, CKDIV8, start-up time, CKOUT, RSTDISBL, DWEN,
// SPIEN, WDTON, EESAVE, BODLEVEL, SELFPRGEN: always in this order.
std::vector<FuseField> DecodeFuses(const FuseBytes& fuses);

// The chip's clock after reset in Hz, when the fuses say it without a crystal's value.
std::optional<double> CpuHz(std::uint8_t low);

// "Name: alt → neu" for every field the preset would change; empty when none.
std::vector<std::string> PresetChanges(const FuseBytes& now, const FusePreset& preset);

// The three signature bytes: "ATtiny85", or why not.
struct SignatureVerdict {
    bool kitChip = false;
    std::string text;
};
SignatureVerdict JudgeSignature(const std::array<std::uint8_t, 3>& signature);

// "keine Sperre", "LB1: ...", ...
std::string LockText(std::uint8_t lock);

} // namespace korvalin
