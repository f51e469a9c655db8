#include "tests/support/recordingline.h"

#include <algorithm>

namespace korvalin::test {

namespace {

class RecordingLine final : public SerialLine {
public:
    explicit RecordingLine(RecordingPort& port)
        : p_(port)
    {
        p_.lineOpen = true;
    }
    ~RecordingLine() override
    {
        p_.record("close", 0, 1);
        p_.lineOpen = false;
    }

    bool configure(const LineSettings& s) override
    {
        const bool ok = !p_.refusedBauds.count(s.baud);
        if (ok)
            p_.baud = s.baud;
        p_.record("configure", s.baud, ok, std::to_string(s.baud));
        return ok;
    }
    bool setTimeouts(int constantMs) override
    {
        p_.timeoutConstant = constantMs;
        p_.record("timeouts", constantMs, 1);
        return true;
    }
    bool writeByte(std::uint8_t byte) override
    {
        p_.record("write", byte, 1);
        if (p_.onWrite)
            p_.onWrite(byte);
        return true;
    }
    int readByte() override
    {
        int b = -1;
        auto& clock = p_.clock();
        const double timeout = p_.timeoutConstant + 1;
        if (!p_.rx.empty()) {
            b = p_.rx.front();
            p_.rx.pop_front();
        } else if (!p_.incoming.empty() && p_.incoming.front().t <= clock.now() + timeout) {
            clock.waitUntil(p_.incoming.front().t);
            b = p_.incoming.front().byte;
            p_.incoming.pop_front();
        }
        if (b < 0)
            clock.advance(timeout);
        p_.record("read", 0, b);
        return b;
    }
    bool purge() override
    {
        p_.rx.clear();
        while (!p_.incoming.empty() && p_.incoming.front().t <= p_.clock().now())
            p_.incoming.pop_front();
        p_.record("purge", 0, 1);
        return true;
    }
    int pendingInput() override
    {
        const double now = p_.clock().now();
        const auto n = static_cast<int>(std::count_if(p_.rx.begin(), p_.rx.end(), [](int b) { return b >= 0; })
            + std::count_if(
                p_.incoming.begin(), p_.incoming.end(), [now](const RecordingPort::Arrival& a) { return a.t <= now; }));
        p_.record("pending", 0, n);
        return n;
    }
    bool setDtr(bool on) override { return line(p_.dtr, "dtr", on); }
    bool setRts(bool on) override { return line(p_.rts, "rts", on); }
    bool setBreak(bool on) override { return line(p_.brk, "txd", on); }
    bool hungUp() const override { return p_.hungUp; }
    bool cts() override
    {
        const int c = p_.ctsSource && !p_.hungUp ? p_.ctsSource() : 0;
        p_.record("cts", 0, c);
        return c != 0;
    }

private:
    bool line(bool& state, const char* op, bool on)
    {
        state = on;
        p_.record(op, on, 1);
        return true;
    }
    RecordingPort& p_;
};

} // namespace

std::unique_ptr<SerialLine> RecordingPort::openLine(const std::string& target, std::string& error)
{
    if (missing.count(target)) {
        record("open", 0, 0, target);
        error = target + ": not present";
        return nullptr;
    }
    record("open", 0, 1, target);
    dtr = rts = false;
    return std::make_unique<RecordingLine>(*this);
}

std::vector<int> RecordingPort::args(const std::string& op) const
{
    std::vector<int> out;
    for (const auto& c : log)
        if (c.op == op)
            out.push_back(c.arg);
    return out;
}

std::vector<LineCall> RecordingPort::calls(const std::string& op) const
{
    std::vector<LineCall> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), [&](const LineCall& c) { return c.op == op; });
    return out;
}

} // namespace korvalin::test
