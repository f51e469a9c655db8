#pragma once

#include <QIcon>

namespace korvalin {

// The desktop entry the program is started from. The window system matches windows to it by
// this name (the Wayland app id) and by the application name, which X11 puts into WM_CLASS:
// packaging/org.korvalin.Korvalin.desktop names both.
inline constexpr const char* DesktopFileName = "org.korvalin.Korvalin";
inline constexpr const char* ApplicationName = "Korvalin";

// The program's icon, drawn from packaging/korvalin.svg and carried inside the program.
QIcon ProgramIcon();
// Name, version, desktop entry and icon of the running application, before any window opens.
void SetApplicationIdentity();

} // namespace korvalin
