#include "serial/portnames.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace korvalin {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// "COM12" -> 12; anything else -> nullopt.
std::optional<int> comNumber(std::string_view name)
{
    if (name.size() < 4 || !iequals(name.substr(0, 3), "COM"))
        return std::nullopt;
    const auto digits = name.substr(3);
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc {} || end != digits.data() + digits.size() || n < 1 || n > 999)
        return std::nullopt;
    return n;
}

template<typename T> std::optional<T> whole(std::string_view s)
{
    T v {};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc {} || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

ModeParts SplitMode(std::string_view mode)
{
    ModeParts parts;
    auto colonAt = [&](std::size_t position) { return mode.size() >= position && mode[position - 1] == ':'; };
    if (colonAt(5))
        parts = {std::string(mode.substr(0, 4)), std::string(mode.substr(5))};
    if (colonAt(6))
        parts = {"\\\\.\\" + std::string(mode.substr(0, 5)), std::string(mode.substr(6))};
    if (colonAt(7))
        parts = {"\\\\.\\" + std::string(mode.substr(0, 6)), std::string(mode.substr(7))};
    return parts;
}

std::optional<LineSettings> ParseLineSettings(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto comma = text.find(',', from);
        fields.push_back(
            trim(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    if (fields.size() != 4)
        return std::nullopt;

    LineSettings s;
    const auto baud = whole<int>(fields[0]);
    if (!baud || *baud <= 0)
        return std::nullopt;
    s.baud = *baud;

    if (fields[1].size() != 1)
        return std::nullopt;
    s.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(fields[1][0])));
    if (std::string_view("NEOMS").find(s.parity) == std::string_view::npos)
        return std::nullopt;

    const auto data = whole<int>(fields[2]);
    if (!data || *data < 5 || *data > 8)
        return std::nullopt;
    s.dataBits = *data;

    if (fields[3] == "1")
        s.stopBits10 = 10;
    else if (fields[3] == "1.5")
        s.stopBits10 = 15;
    else if (fields[3] == "2")
        s.stopBits10 = 20;
    else
        return std::nullopt;
    return s;
}

PortTable::PortTable()
{
#ifndef _WIN32
    entries_[1] = "/dev/ttyS0";
    for (int n = 2; n <= 8; ++n)
        entries_[n] = "/dev/ttyUSB" + std::to_string(n - 2);
    entries_[9] = std::string(Virtual);
#endif
}

void PortTable::set(int portNumber, std::string target)
{
    entries_[portNumber] = std::move(target);
}

void PortTable::loadOverrides(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    auto problem = [&](int port, std::string text) {
        // A file full of faults must not fill the tool tips: the first few say enough.
        if (problems_.size() < MaxProblems)
            problems_.push_back({port, name + ", " + std::move(text)});
    };
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    // A FIFO would block the start for ever and /dev/zero never ends: regular files only.
    if (!std::filesystem::is_regular_file(file, ec)) {
        problem(0, "keine gewöhnliche Datei: nicht gelesen");
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string content(MaxFileBytes + 1, '\0');
    if (in)
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (!in.is_open() || in.bad()) {
        problem(0, "nicht lesbar");
        return;
    }
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > MaxFileBytes) {
        content.resize(MaxFileBytes);
        problem(0, "länger als 64 KiB: der Rest wurde nicht gelesen");
    }

    std::size_t from = 0;
    for (int lineNo = 1; from < content.size(); ++lineNo) {
        auto end = content.find('\n', from);
        if (end == std::string::npos)
            end = content.size();
        const std::string_view raw(content.data() + from, end - from);
        from = end + 1;
        const auto line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        const auto number = eq == std::string_view::npos ? std::nullopt : comNumber(trim(line.substr(0, eq)));
        const auto value = eq == std::string_view::npos ? std::string_view {} : trim(line.substr(eq + 1));
        const std::string where = "Zeile " + std::to_string(lineNo);
        if (line.size() > MaxLineBytes) {
            problem(number.value_or(0), where + " zu lang");
            continue;
        }
        if (!number || value.empty()) {
            // Quoted in part: the text is for a tool tip.
            const bool cut = line.size() > MaxQuote;
            problem(number.value_or(0),
                where + " nicht verstanden: " + std::string(line.substr(0, MaxQuote)) + (cut ? "..." : ""));
            continue;
        }
        entries_[*number] = iequals(value, Virtual) ? std::string(Virtual) : std::string(value);
    }
}

std::vector<std::string> PortTable::problemsFor(int portNumber) const
{
    std::vector<std::string> out;
    for (const auto& p : problems_)
        if (p.port == 0 || p.port == portNumber)
            out.push_back(p.text);
    return out;
}

std::optional<std::string> PortTable::target(std::string_view deviceName) const
{
    auto name = deviceName;
    if (name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    const auto number = comNumber(name);
    if (number) {
        if (const auto it = entries_.find(*number); it != entries_.end())
            return it->second;
    }
#ifdef _WIN32
    if (!deviceName.empty())
        return std::string(deviceName);
#endif
    return std::nullopt;
}

} // namespace korvalin
