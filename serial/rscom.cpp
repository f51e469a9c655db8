#include "serial/rscom.h"

#include <algorithm>
#include <cmath>

namespace korvalin {

Rscom::Rscom(Clock& clock, LineFactory& lines, PortTable table)
    : clock_(clock)
    , lines_(lines)
    , table_(std::move(table))
{
}

bool Rscom::portOpen(std::string_view mode)
{
    line_.reset();
    handle_ = Handle::Invalid;
    lastOpenError_.clear();
    hangUpTold_ = false;

    const auto parts = SplitMode(mode);
    const auto target = parts.device.empty() ? std::nullopt : table_.target(parts.device);
    if (!target) {
        lastOpenError_ = parts.device.empty() ? "kein Portname" : "kein Gerät für " + parts.device;
    } else {
        line_ = lines_.openLine(*target, lastOpenError_);
    }

    bool ok = false;
    if (line_) {
        // Settings that do not parse, or that the device refuses, leave no half-configured
        // port behind: it is released, as if it had never opened.
        const auto settings = ParseLineSettings(parts.settings);
        if (settings && line_->configure(*settings)) {
            handle_ = Handle::Open;
            settings_ = *settings;
            ok = true;
        } else {
            lastOpenError_ = settings ? "Leitungseinstellung abgelehnt: " + parts.settings
                                      : "keine Leitungseinstellung: " + parts.settings;
            line_.reset();
        }
    }
    portSetTimeouts(300);
    return ok;
}

void Rscom::portClose()
{
    line_.reset();
    handle_ = Handle::None;
}

bool Rscom::portSetTimeouts(int constantMs)
{
    timeoutConstant_ = constantMs < 0 ? 0 : constantMs;
    return line_ && line_->setTimeouts(constantMs);
}

bool Rscom::portWriteByte(int value)
{
    const bool written = line_ && line_->writeByte(static_cast<std::uint8_t>(value & 0xFF));
    if (written)
        tapped(true, value & 0xFF);
    return noticed(written);
}

int Rscom::addTap(ByteTap tap)
{
    taps_.emplace_back(nextTap_, std::move(tap));
    return nextTap_++;
}

void Rscom::removeTap(int id)
{
    std::erase_if(taps_, [id](const auto& entry) { return entry.first == id; });
}

int Rscom::portReadByte()
{
    return noticed(tapped(false, line_ ? line_->readByte() : -1));
}

int Rscom::portReadByteWithin(double ms)
{
    // A read waits its constant plus 1 ms: the smallest constant that covers `ms`.
    const int constant = std::clamp(static_cast<int>(std::ceil(ms)) - 1, 0, timeoutConstant_);
    if (!line_ || constant == timeoutConstant_)
        return portReadByte();
    line_->setTimeouts(constant);
    const int b = line_->readByte();
    line_->setTimeouts(timeoutConstant_);
    return noticed(tapped(false, b));
}

double Rscom::frameMillis() const
{
    const double bits = 1 + settings_.dataBits + (settings_.parity == 'N' ? 0 : 1) + settings_.stopBits10 / 10.0;
    return 1000.0 * bits / settings_.baud;
}

void Rscom::portPurge()
{
    if (line_)
        line_->purge();
}

int Rscom::portPendingInput()
{
    return noticed(line_ ? line_->pendingInput() : 0);
}

bool Rscom::setDtr(bool on)
{
    return noticed(line_ && line_->setDtr(on));
}

bool Rscom::setRts(bool on)
{
    return noticed(line_ && line_->setRts(on));
}

bool Rscom::setTxd(bool on)
{
    return noticed(line_ && line_->setBreak(on));
}

bool Rscom::cts()
{
    return noticed(line_ && line_->cts());
}

} // namespace korvalin
