#include "app/settings.h"

#include "storage/filewriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korvalin {

int ReadPortNumber(const std::filesystem::path& file, std::string* finding)
{
    // A FIFO would block the start for ever, a directory opens but does not read: only a
    // regular file counts as a settings file that opens.
    const auto refused = [&](const std::string& why) {
        if (finding)
            *finding = std::string(SettingsFileName) + ": " + why + "; es gilt COM2";
        return 2;
    };
    const FileCheck check = CheckFile(file);
    if (check.kind == FileCheck::Kind::Missing)
        return 2;
    if (check.kind == FileCheck::Kind::Refused)
        return refused(check.reason);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(check.target.string().c_str(), "rb"), &std::fclose);
    if (!f)
        return refused(std::string("nicht lesbar (") + std::strerror(errno) + ")");
    // Only the fourth character of the first line counts; the first three are not looked at.
    for (int position = 1; position <= 4; ++position) {
        const int c = std::fgetc(f.get());
        if (c == EOF && std::ferror(f.get()))
            return refused("nicht lesbar"); // present but not readable
        if (c == EOF || c == '\r' || c == '\n')
            return 0;
        if (position == 4)
            return c >= '0' && c <= '9' ? c - '0' : 0;
    }
    return 0;
}

SettingsWrite WritePortNumber(const std::filesystem::path& file, int portNumber, std::string& error)
{
    // A FIFO, a folder or a link to a device in the file's place was told at the start and
    // is left alone; opening a FIFO for writing would even wait for a reader for ever.
    const std::string line = "COM" + std::to_string(portNumber) + "\r\n";
    const auto result = WriteFileSafely(file, line.data(), line.size());
    switch (result.outcome) {
    case WriteResult::Outcome::Written: return SettingsWrite::Written;
    case WriteResult::Outcome::Refused:
    case WriteResult::Outcome::NotCreated: return SettingsWrite::NotCreated;
    case WriteResult::Outcome::Failed: break;
    }
    error = result.error;
    return SettingsWrite::WriteFailed;
}

} // namespace korvalin
