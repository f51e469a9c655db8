#pragma once

#include "serial/serialline.h"

#include <chrono>

namespace korvalin {

// A POSIX tty through termios and ioctl: one system call per line change, no buffering
// between the program and the kernel.
class PosixLine final : public SerialLine {
public:
    // Opens `path` for exclusive use (TIOCEXCL and an advisory lock) and clears DTR and RTS,
    // which the kernel raises on open. nullptr and a reason when it cannot.
    static std::unique_ptr<SerialLine> open(const std::string& path, std::string& error);
    ~PosixLine() override;

    bool configure(const LineSettings& settings) override;
    bool setTimeouts(int constantMs) override;
    bool writeByte(std::uint8_t byte) override;
    int readByte() override;
    bool purge() override;
    int pendingInput() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool setBreak(bool on) override;
    int cts() override;

private:
    explicit PosixLine(int fd)
        : fd_(fd)
    {
    }
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);
    bool modemBits(int bits, bool on);

    int fd_;
    int timeoutConstant_ = 300;
};

} // namespace korvalin
