#include "app/settings.h"

#include "storage/filewriter.h"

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
    const ReadResult read = ReadFileStart(check.target, 4);
    if (!read)
        return refused("nicht lesbar (" + ErrorText(read.code) + ")");
    // Only the fourth character of the first line counts; the first three are not looked at.
    const std::string& start = read.bytes;
    const auto lineEnd = start.find_first_of("\r\n");
    if (start.size() < 4 || lineEnd < 4)
        return 0;
    const char c = start[3];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

SettingsWrite WritePortNumber(const std::filesystem::path& file, int portNumber, std::string& error)
{
    // A FIFO, a folder or a link to a device in the file's place was told at the start and
    // is left alone; opening a FIFO for writing would even wait for a reader for ever.
    // Without a file of its own a read-only folder keeps none, as ever; but a settings file
    // that is there and stays old, protected or in such a folder, is the user's to know.
    const bool existed = CheckFile(file).kind == FileCheck::Kind::Regular;
    const std::string line = "COM" + std::to_string(portNumber) + "\r\n";
    const auto result = WriteFileSafely(file, line.data(), line.size());
    switch (result.outcome) {
    case WriteResult::Outcome::Written: return SettingsWrite::Written;
    case WriteResult::Outcome::Refused:
        if (result.refusal != FileCheck::Refusal::WriteProtected)
            return SettingsWrite::NotCreated;
        break;
    case WriteResult::Outcome::NotCreated:
        if (!existed)
            return SettingsWrite::NotCreated;
        break;
    case WriteResult::Outcome::Failed: break;
    }
    error = result.error;
    return SettingsWrite::WriteFailed;
}

} // namespace korvalin
