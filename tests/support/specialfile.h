#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include <sys/stat.h>

namespace korvalin::test {

// Puts something that is not what a file name promises at `path`: "dir" a directory, "fifo"
// a named pipe (opening it may block), "zero" a link to /dev/zero (it never ends), "file" an
// empty regular file. False when it could not be made.
inline bool MakeSpecialFile(const std::filesystem::path& path, std::string_view kind)
{
    std::error_code ec;
    if (kind == "dir")
        return std::filesystem::create_directory(path, ec);
    if (kind == "fifo")
        return mkfifo(path.c_str(), 0600) == 0;
    if (kind == "zero") {
        std::filesystem::create_symlink("/dev/zero", path, ec);
        return !ec;
    }
    if (kind == "file")
        return std::ofstream(path).good();
    return false;
}

} // namespace korvalin::test
