#pragma once

#include "serial/serialline.h"

#include <functional>

namespace korvalin {

class VirtualKit;

// A port whose far end is the virtual kit; nullptr and a reason while another port holds it.
std::unique_ptr<SerialLine> OpenVirtualKitLine(VirtualKit& kit, std::string& error);

// The opener that the port factory calls for the target "virtual".
inline std::function<std::unique_ptr<SerialLine>(std::string&)> VirtualKitOpener(VirtualKit& kit)
{
    return [&kit](std::string& error) { return OpenVirtualKitLine(kit, error); };
}

} // namespace korvalin
