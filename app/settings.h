#pragma once

#include <filesystem>
#include <string>

namespace korvalin {

// "Velotrix.ini": one line, "COM" and the port number, CR LF.
inline constexpr const char* SettingsFileName = "Velotrix.ini";
// Overrides for the port table, beside the settings file.
inline constexpr const char* PortsFileName = "Velotrix.ports";

// The port number from the settings file: 2 when the file does not open; otherwise the
// fourth character of the first line as a digit, and 0 when there is none.
int ReadPortNumber(const std::filesystem::path& file);

enum class SettingsWrite { Written, NotCreated, WriteFailed };
// Creates the file anew with "COM<n>\r\n". A file that cannot be created is passed over in
// silence; a failure after that is for the caller to report (error holds the reason).
SettingsWrite WritePortNumber(const std::filesystem::path& file, int portNumber, std::string& error);

} // namespace korvalin
