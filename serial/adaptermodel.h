#pragma once

#include "serial/serialline.h"

#include <array>
#include <memory>

namespace korvalin {

class Clock;

// How a USB-serial adapter between the PC and the kit handles the modem lines. Bytes pass
// as they are; only the handshake lines, which the programmer clocks by hand, differ.
enum class AdapterModel {
    Direct, // an RS-232 port on the mainboard: a line changes at the call
    CallTakesMs, // each modem-line call is a USB round trip of about 1 ms
    StaleCts, // CTS is what the adapter's last status message said, sent every 10 ms
};
inline constexpr std::array<const char*, 3> AdapterModelNames {
    "direkt (RS-232)", "USB: jeder Aufruf ~1 ms", "USB: CTS bis 10 ms alt"};

inline constexpr double AdapterCallMs = 1.0;
inline constexpr double AdapterStatusPeriodMs = 10.0;

// The model in use, read at every call, so that a change applies to a line already open.
struct AdapterChoice {
    AdapterModel model = AdapterModel::Direct;
};

// `line` behind the chosen adapter; time passes on `clock`, which the far end must share.
std::unique_ptr<SerialLine> BehindAdapter(std::unique_ptr<SerialLine> line, Clock& clock, const AdapterChoice& choice);

} // namespace korvalin
