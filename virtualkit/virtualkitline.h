#pragma once

#include "serial/serialline.h"

namespace korvalin {

class VirtualKit;

// A port whose far end is the virtual kit; nullptr and a reason while another port holds it.
std::unique_ptr<SerialLine> OpenVirtualKitLine(VirtualKit& kit, std::string& error);

} // namespace korvalin
