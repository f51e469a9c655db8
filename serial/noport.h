#pragma once

namespace korvalin {

// Why nothing reaches the kit while no port is open: said on the firmware tabs and beside a
// programming cycle's "  Fehler", instead of blaming the kit or its firmware.
inline constexpr const char* NoPortText = "Kein Port gewählt – im Menü COM einen Port wählen (COM9: virtuelles Kit)";

} // namespace korvalin
