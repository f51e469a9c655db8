#pragma once

#include <cstdint>
#include <span>

namespace korvalin {

// The kit firmware (avr/kitfirmware) as raw flash from address 0, built with avr-gcc and
// carried inside the program, so that a new virtual kit answers "Interface" and "Scope" in
// any folder, as a kit comes from its maker. Empty where avr-gcc was missing at build time.
std::span<const std::uint8_t> KitFirmwareImage();

} // namespace korvalin
