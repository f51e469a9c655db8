#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvalin::test {

// A file's bytes as they lie on the disk; empty when it cannot be read.
inline std::string FileContents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace korvalin::test
