#include "serial/systemlines.h"

#include "serial/portnames.h"

#ifdef _WIN32
#include "serial/win32line.h"
#else
#include "serial/posixline.h"
#endif

namespace korvalin {

std::unique_ptr<SerialLine> SystemLineFactory::openLine(const std::string& target, std::string& error)
{
    if (target == PortTable::Virtual) {
        if (!openVirtual_) {
            error = "virtuelles Kit nicht vorhanden";
            return nullptr;
        }
        return openVirtual_(error);
    }
#ifdef _WIN32
    return OpenWin32Line(target, error);
#else
    return PosixLine::open(target, error);
#endif
}

} // namespace korvalin
