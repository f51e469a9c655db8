#pragma once

#include "storage/filewriter.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korvalin {

// The program's own options, beside Velotrix.ini, whose one line stays as it is.
inline constexpr const char* PreferencesFileName = "Korvalin.ini";

// "key=value" lines. Lines without '=' and keys nobody asks for are kept as they were, so an
// older program does not drop what a newer one wrote. Every change is written at once,
// through the storage writer.
class Preferences {
public:
    explicit Preferences(std::filesystem::path file);

    // Reads the file; a missing one is empty. A file that is there but cannot be used gives a
    // German line in the result (file, why, what is used instead) and leaves the defaults.
    std::string load();

    std::optional<std::string> getString(const std::string& key) const;
    std::optional<bool> getBool(const std::string& key) const;
    // The write's result: an unwritable file keeps the value for this run all the same.
    WriteResult setString(const std::string& key, const std::string& value);
    WriteResult setBool(const std::string& key, bool value) { return setString(key, value ? "1" : "0"); }

    const std::filesystem::path& file() const { return file_; }

private:
    WriteResult save() const;

    std::filesystem::path file_;
    std::map<std::string, std::string> values_;
    std::string unparsed_; // lines that were not key=value, written back unchanged
};

} // namespace korvalin
