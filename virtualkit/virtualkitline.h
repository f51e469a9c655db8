#pragma once

#include "serial/serialline.h"

#include <functional>

namespace korvalin {

class VirtualKit;

// How a programming cycle's waits reach the kit: in the kit's own time (as fast as the PC
// computes them), or in the PC's time as a real port has them.
enum class KitTiming { KitTime, PortTime };

// A port whose far end is the virtual kit; nullptr and a reason while another port holds it.
std::unique_ptr<SerialLine> OpenVirtualKitLine(
    VirtualKit& kit, std::string& error, KitTiming timing = KitTiming::KitTime);

// The opener that the port factory calls for the target "virtual".
inline std::function<std::unique_ptr<SerialLine>(std::string&)> VirtualKitOpener(
    VirtualKit& kit, KitTiming timing = KitTiming::KitTime)
{
    return [&kit, timing](std::string& error) { return OpenVirtualKitLine(kit, error, timing); };
}

} // namespace korvalin
