#include "app/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korvalin {

int ReadPortNumber(const std::filesystem::path& file)
{
    // A FIFO would block the start for ever, a directory opens but does not read: only a
    // regular file counts as a settings file that opens.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return 2;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.string().c_str(), "rb"), &std::fclose);
    if (!f)
        return 2;
    // Only the fourth character of the first line counts; the first three are not looked at.
    for (int position = 1; position <= 4; ++position) {
        const int c = std::fgetc(f.get());
        if (c == EOF && std::ferror(f.get()))
            return 2; // present but not readable
        if (c == EOF || c == '\r' || c == '\n')
            return 0;
        if (position == 4)
            return c >= '0' && c <= '9' ? c - '0' : 0;
    }
    return 0;
}

SettingsWrite WritePortNumber(const std::filesystem::path& file, int portNumber, std::string& error)
{
    // Opening a FIFO for writing waits for a reader: the program would never end.
    std::error_code ec;
    const auto type = std::filesystem::status(file, ec).type();
    if (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket)
        return SettingsWrite::NotCreated;
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    if (!f)
        return SettingsWrite::NotCreated;
    const std::string line = "COM" + std::to_string(portNumber) + "\r\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (written && closed)
        return SettingsWrite::Written;
    error = file.string() + ": " + std::strerror(written ? errno : writeErrno);
    return SettingsWrite::WriteFailed;
}

} // namespace korvalin
