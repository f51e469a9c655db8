#pragma once

#include <fstream>
#include <string>

namespace korvalin::bench {

// The process's resident memory in KiB, from Linux's /proc; -1 where that is not there.
inline long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

} // namespace korvalin::bench
