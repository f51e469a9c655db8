#include "app/optionsfile.h"

#include "storage/filewriter.h"

#include <fstream>
#include <vector>

namespace korvalin {

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    // A FIFO would block and a folder never reads: only a regular file is opened.
    const FileCheck check = CheckFile(file);
    if (check.kind != FileCheck::Kind::Regular)
        return lines;
    std::ifstream in(check.target, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool isKey(const std::string& line, const std::string& key)
{
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=';
}

} // namespace

std::optional<std::string> ReadOption(const std::filesystem::path& file, const std::string& key)
{
    for (const auto& line : linesOf(file))
        if (isKey(line, key))
            return line.substr(key.size() + 1);
    return std::nullopt;
}

std::string WriteOption(const std::filesystem::path& file, const std::string& key, const std::string& value)
{
    auto lines = linesOf(file);
    bool set = false;
    for (auto& line : lines)
        if (isKey(line, key) && !set) {
            line = key + "=" + value;
            set = true;
        }
    if (!set)
        lines.push_back(key + "=" + value);
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    const auto result = WriteFileSafely(file, text.data(), text.size());
    return result ? std::string() : result.error;
}

} // namespace korvalin
