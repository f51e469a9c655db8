#pragma once

#include <filesystem>
#include <string>

namespace korvalin {

// "Velotrix.ini": one line, "COM" and the port number, CR LF.
inline constexpr const char* SettingsFileName = "Velotrix.ini";
// Overrides for the port table, beside the settings file.
inline constexpr const char* PortsFileName = "Velotrix.ports";

// The port number from the settings file: 2 when the file does not open; otherwise the
// fourth character of the first line as a digit, and 0 when there is none. A file that is
// there but cannot be used (a folder, a FIFO, a link to a device, unreadable) puts a German
// line into `finding`: the file, why, and what is used instead.
int ReadPortNumber(const std::filesystem::path& file, std::string* finding = nullptr);

enum class SettingsWrite { Written, NotCreated, WriteFailed };
// Replaces the file with "COM<n>\r\n", whole or not at all. A file that cannot be created,
// or is not a regular file, is passed over in silence; a write-protected file, one that
// stays old in a read-only folder and a failure after that are for the caller to report
// (error holds the reason).
SettingsWrite WritePortNumber(const std::filesystem::path& file, int portNumber, std::string& error);

} // namespace korvalin
