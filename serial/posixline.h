#pragma once

#include "serial/serialline.h"

#include <array>
#include <chrono>
#include <cstdint>

#include <termios.h>

namespace korvalin {

// A POSIX tty through termios and ioctl: one system call per line change, no buffering
// between the program and the kernel.
class PosixLine final : public SerialLine {
public:
    // Opens `path` for exclusive use (TIOCEXCL and an advisory lock) and clears DTR and RTS,
    // which the kernel raises on open. nullptr and a reason when it cannot, also when it is
    // no terminal device. The device's settings are restored when the line is closed.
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
    bool cts() override;
    bool hungUp() const override { return hungUp_; }

private:
    PosixLine(int fd, const termios& saved)
        : fd_(fd)
        , saved_(saved)
    {
    }
    enum class Wait { Ready, TimedOut, HungUp };
    Wait waitFor(short events, std::chrono::steady_clock::time_point deadline);
    bool modemBits(int bits, bool on);
    // Marks the line hung up when the error says the device is gone; false then.
    bool gone(int err);

    int fd_;
    termios saved_;
    int timeoutConstant_ = 300;
    bool hungUp_ = false;
    // Bytes read ahead in one call: at 115200 baud a call per byte costs more than the
    // reader's own work.
    std::array<std::uint8_t, 4096> readAhead_ {};
    int readAheadFrom_ = 0;
    int readAheadTo_ = 0;
};

} // namespace korvalin
