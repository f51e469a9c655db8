#pragma once

#include "serial/serialline.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin {

// "COM1:9600,N,8,1" split the way the port routines always have: the colon is looked for
// at positions 5, 6 and 7 only, and names of five or six characters get the "\\.\" prefix.
struct ModeParts {
    std::string device;
    std::string settings;
};
ModeParts SplitMode(std::string_view mode);

// "9600,N,8,1": rate, parity, data bits, stop bits. Nothing else is accepted.
std::optional<LineSettings> ParseLineSettings(std::string_view text);

// Maps port names onto devices. The fixed rule on POSIX: COM1 is /dev/ttyS0, COM2 to COM8
// are /dev/ttyUSB0 to /dev/ttyUSB6, COM9 is the virtual kit. On Windows a name is the
// system's own. A file of lines "COM3=/dev/serial/by-id/..." or "COM1=virtual" overrides
// single entries.
class PortTable {
public:
    static constexpr std::string_view Virtual = "virtual";

    PortTable();

    // Reads overrides; a missing file is no error. Lines that are not "COMn=target" are
    // skipped and listed in problems() with their line number.
    void loadOverrides(const std::filesystem::path& file);
    const std::vector<std::string>& problems() const { return problems_; }

    // The device a port name ("COM3", "\\.\COM12") stands for, if any.
    std::optional<std::string> target(std::string_view deviceName) const;
    void set(int portNumber, std::string target);

private:
    std::map<int, std::string> entries_;
    std::vector<std::string> problems_;
};

} // namespace korvalin
