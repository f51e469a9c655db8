#include "storage/preferences.h"

#include <fstream>

namespace korvalin {

Preferences::Preferences(std::filesystem::path file)
    : file_(std::move(file))
{
}

std::string Preferences::load()
{
    values_.clear();
    unparsed_.clear();
    const FileCheck check = CheckFile(file_);
    if (check.kind == FileCheck::Kind::Missing)
        return {};
    const std::string name = file_.filename().string();
    if (check.kind == FileCheck::Kind::Refused)
        return name + ": " + check.reason + "; es gelten die Voreinstellungen";
    std::ifstream in(check.target, std::ios::binary);
    if (!in)
        return name + ": nicht lesbar; es gelten die Voreinstellungen";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            if (!line.empty())
                unparsed_ += line + "\n";
            continue;
        }
        values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (in.bad())
        return name + ": nicht lesbar; es gelten die Voreinstellungen";
    return {};
}

std::optional<std::string> Preferences::getString(const std::string& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> Preferences::getBool(const std::string& key) const
{
    const auto value = getString(key);
    if (value == "1" || value == "true")
        return true;
    if (value == "0" || value == "false")
        return false;
    return std::nullopt; // missing or not understood: the caller's default
}

WriteResult Preferences::setString(const std::string& key, const std::string& value)
{
    // Keys and values are one line each: a line break would split them on the next load.
    if (key.empty() || key.find_first_of("=\r\n") != std::string::npos
        || value.find_first_of("\r\n") != std::string::npos)
        return {WriteResult::Outcome::Refused, file_.string() + ": ungültiger Eintrag " + key};
    values_[key] = value;
    return save();
}

WriteResult Preferences::save() const
{
    std::string text = unparsed_;
    for (const auto& [key, value] : values_)
        text += key + "=" + value + "\n";
    return WriteFileSafely(file_, text.data(), text.size());
}

} // namespace korvalin
