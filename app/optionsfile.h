#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvalin {

// "Korvalin.ini": options of this program kept beside the settings file, whose own format
// has room for nothing but the port. One "key=value" a line; lines it does not know are kept.
inline constexpr const char* OptionsFileName = "Korvalin.ini";

// The value of `key`, or nothing when the file or the key is missing or cannot be read.
std::optional<std::string> ReadOption(const std::filesystem::path& file, const std::string& key);
// Sets `key` and keeps every other line; whole or not at all. Empty on success, else why not.
std::string WriteOption(const std::filesystem::path& file, const std::string& key, const std::string& value);

} // namespace korvalin
