#pragma once

#include "serial/serialline.h"

namespace korvalin {

// A Windows COM port through the Win32 communications functions.
std::unique_ptr<SerialLine> OpenWin32Line(const std::string& name, std::string& error);

} // namespace korvalin
