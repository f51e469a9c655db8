#include "serial/posixline.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvalin {

namespace {

speed_t speedFor(int baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

std::string describe(int err, const std::string& path)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return path
            + ": Zugriff verweigert. Der Benutzer braucht die Gruppe dialout "
              "(sudo usermod -aG dialout $USER, danach neu anmelden).";
    case ENOENT:
    case ENODEV:
    case ENXIO: return path + ": Gerät nicht vorhanden.";
    case EBUSY:
    case EWOULDBLOCK: return path + ": wird von einem anderen Programm benutzt.";
    case ENOTTY:
    case EISDIR:
    case ENOTDIR:
    case EINVAL: return path + ": kein serielles Gerät.";
    case EIO: return path + ": Gerät getrennt.";
    default: return path + ": nicht zu öffnen (Systemfehler " + std::to_string(err) + ").";
    }
}

} // namespace

std::unique_ptr<SerialLine> PosixLine::open(const std::string& path, std::string& error)
{
    // Non-blocking so that neither open (waiting for carrier) nor a later write can hang
    // the window; reads and writes wait with poll() for their time-outs instead.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = describe(errno, path);
        return nullptr;
    }
    // A regular file, a FIFO or /dev/null opens as well; only a terminal carries the lines.
    termios saved {};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        error = describe(ENOTTY, path);
        ::close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno == EBUSY) {
        error = describe(EBUSY, path);
        ::close(fd);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = describe(errno == EWOULDBLOCK ? EBUSY : errno, path);
        ::close(fd);
        return nullptr;
    }
    // The kernel raises DTR and RTS on open; the kit reads them as RESET and MOSI low.
    int both = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &both);
    return std::unique_ptr<SerialLine>(new PosixLine(fd, saved));
}

PosixLine::~PosixLine()
{
    // The exclusive flag belongs to the tty, not to this descriptor: left set, it would
    // lock out the next open (ours included) while anything else still holds the device.
    ioctl(fd_, TIOCNXCL);
    // A terminal opened as a port (/dev/tty) must not stay raw and without echo afterwards.
    if (!hungUp_)
        tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
}

bool PosixLine::configure(const LineSettings& s)
{
    const speed_t speed = speedFor(s.baud);
    termios t {};
    if (speed == B0 || s.stopBits10 == 15 || s.parity == 'M' || s.parity == 'S' || tcgetattr(fd_, &t) != 0)
        return false;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
    if (s.parity == 'E')
        t.c_cflag |= PARENB;
    if (s.parity == 'O')
        t.c_cflag |= PARENB | PARODD;
    if (s.stopBits10 == 20)
        t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return false;
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool PosixLine::setTimeouts(int constantMs)
{
    timeoutConstant_ = constantMs < 0 ? 0 : constantMs;
    return true;
}

bool PosixLine::gone(int err)
{
    // EIO: the far side of a pty closed, or a tty was hung up; ENXIO, ENODEV: unplugged.
    if (err == EIO || err == ENXIO || err == ENODEV)
        hungUp_ = true;
    return false;
}

PosixLine::Wait PosixLine::waitFor(short events, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    for (;;) {
        // poll() counts whole milliseconds: round up, so a time-out never comes early.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return Wait::TimedOut;
        pollfd p {fd_, events, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        // A hung-up device reports itself ready at once, for ever: waiting on it would spin.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            hungUp_ = true;
            return Wait::HungUp;
        }
        if (r > 0)
            return (p.revents & events) != 0 ? Wait::Ready : Wait::TimedOut;
        if (r < 0 && errno != EINTR)
            return Wait::TimedOut;
    }
}

bool PosixLine::writeByte(std::uint8_t byte)
{
    using namespace std::chrono;
    if (hungUp_)
        return false;
    const auto deadline = steady_clock::now() + milliseconds(timeoutConstant_ + 10);
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return gone(errno);
        if (waitFor(POLLOUT, deadline) != Wait::Ready)
            return false;
    }
}

int PosixLine::readByte()
{
    using namespace std::chrono;
    if (readAheadFrom_ < readAheadTo_)
        return readAhead_[static_cast<std::size_t>(readAheadFrom_++)];
    if (hungUp_)
        return -1;
    const auto deadline = steady_clock::now() + milliseconds(timeoutConstant_ + 1);
    for (;;) {
        const ssize_t n = ::read(fd_, readAhead_.data(), readAhead_.size());
        if (n > 0) {
            readAheadFrom_ = 1;
            readAheadTo_ = static_cast<int>(n);
            return readAhead_[0];
        }
        // With VMIN and VTIME 0 an empty queue reads as 0 bytes, and so does a hung-up
        // device: poll() tells them apart.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            gone(errno);
            return -1;
        }
        if (waitFor(POLLIN, deadline) != Wait::Ready)
            return -1;
    }
}

bool PosixLine::purge()
{
    readAheadFrom_ = readAheadTo_ = 0;
    const bool tx = tcflush(fd_, TCOFLUSH) == 0;
    const bool rx = tcflush(fd_, TCIFLUSH) == 0;
    return tx && rx;
}

int PosixLine::pendingInput()
{
    const int held = readAheadTo_ - readAheadFrom_;
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) == 0 && n > 0)
        return held + n;
    if (held > 0)
        return held;
    // Nothing waiting: also what a vanished device says. The receive tick asks only this,
    // so it is here that a hang-up must show.
    if (!hungUp_) {
        pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            hungUp_ = true;
    }
    return 0;
}

bool PosixLine::modemBits(int bits, bool on)
{
    // A programming cycle moves only these lines: here is where it must learn of a hang-up.
    return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 || gone(errno);
}

bool PosixLine::setDtr(bool on)
{
    return modemBits(TIOCM_DTR, on);
}

bool PosixLine::setRts(bool on)
{
    return modemBits(TIOCM_RTS, on);
}

bool PosixLine::setBreak(bool on)
{
    return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 || gone(errno);
}

bool PosixLine::cts()
{
    int status = 0;
    if (ioctl(fd_, TIOCMGET, &status) != 0)
        return gone(errno);
    return (status & TIOCM_CTS) != 0;
}

} // namespace korvalin
