#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvalin {

class Isp;
class Rscom;

// The two fuse sets of the Fuses tab. Both keep SPIEN programmed, so the chip stays
// reachable over the same lines afterwards.
struct FusePreset {
    std::uint8_t low;
    std::uint8_t high;
    std::uint8_t extended;
};
// "Fuses 8 MHz, ZAV Bootloader": internal 8 MHz RC without CKDIV8, EESAVE, brown-out at
// 1.8 V, self-programming allowed.
inline constexpr FusePreset Fuses8MHz {0xE2, 0xD6, 0xFE};
// "Fuses 1 MHz, Default Settings": the factory clock (CKDIV8), self-programming allowed.
inline constexpr FusePreset Fuses1MHz {0x62, 0xDF, 0xFE};

// Status texts of the programming tabs, blanks counted.
inline constexpr const char* StatusCleared = " ";
inline constexpr const char* StatusOk = "   ok";
inline constexpr const char* StatusError = "  Fehler";

// One programming cycle that writes the three fuses: reset pulse and Programming Enable;
// only when the chip echoed it, the rest of the enable and the three fuse writes; then, on
// both paths, the lines released with the chip held in reset for 500 ms and the port's
// buffers purged. `show` gets each status text as it is decided ("   ok" or "  Fehler",
// possibly "  Fehler" after "   ok" when the high-fuse echo was wrong). True for "   ok".
// The lines must be the cycle's alone while it runs: hold the CycleGate around it. Without an
// open port the cycle moves nothing: "  Fehler", and `explain` gets the reason.
// With `verify` the fuses are read back before the release, "   ok" comes only when they
// hold what was written, and `detail` gets the first difference otherwise.
bool FuseCycle(Isp& isp, Rscom& com, std::uint8_t high, std::uint8_t low, std::uint8_t extended,
    const std::function<void(const char*)>& show, const std::function<void(const char*)>& explain = {},
    bool verify = false, std::string* detail = nullptr);

} // namespace korvalin
