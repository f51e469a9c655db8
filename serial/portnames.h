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

    // Reads overrides; a missing file is no error. Only a regular file is read, and only its
    // first MaxFileBytes; lines that are not "COMn=target", or longer than MaxLineBytes, are
    // skipped and listed in problems() with their line number, in German.
    static constexpr std::size_t MaxFileBytes = 64 * 1024;
    static constexpr std::size_t MaxLineBytes = 512;
    void loadOverrides(const std::filesystem::path& file);
    struct Problem {
        int port; // the port the line was about; 0 when it names none
        std::string text;
    };
    const std::vector<Problem>& problems() const { return problems_; }
    // The problems that concern port n: its own and those of lines that name no port.
    std::vector<std::string> problemsFor(int portNumber) const;

    // The device a port name ("COM3", "\\.\COM12") stands for, if any.
    std::optional<std::string> target(std::string_view deviceName) const;
    void set(int portNumber, std::string target);

private:
    static constexpr std::size_t MaxProblems = 8;
    static constexpr std::size_t MaxQuote = 40;
    std::map<int, std::string> entries_;
    std::vector<Problem> problems_;
};

} // namespace korvalin
