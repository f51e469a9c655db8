#pragma once

#include "isp/isp.h"
#include "serial/rscom.h"
#include "tests/support/recordingline.h"

#include <cstdint>
#include <map>
#include <vector>

namespace korvalin::test {

// The programmer on the recording double: every line call is logged with its time.
struct RecBench {
    RecBench()
    {
        com.portOpen("COM1:9600,N,8,1");
        com.clockStart();
        port.clearLog();
        clock.recordPauses(true);
    }

    // A chip that answers `replies[n]` during the n-th ispTransfer (counted from 0) and
    // leaves MISO high (CTS off, 0xFF) otherwise.
    void answer(std::map<int, std::uint8_t> replies)
    {
        port.ctsSource = [replies = std::move(replies), sample = 0]() mutable {
            const int transfer = sample / 8;
            const int bit = 7 - sample % 8;
            ++sample;
            const auto it = replies.find(transfer);
            const int value = it == replies.end() ? 0xFF : it->second;
            return ((value >> bit) & 1) ? 0 : 1; // a high MISO bit is CTS off
        };
    }

    double waited() const
    {
        double sum = 0;
        for (const auto& p : clock.pauses())
            sum += p.ms;
        return sum;
    }

    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    Isp isp {com};
};

// The bytes a chip would take from the lines: MOSI (RTS inverted) at every rising SCK edge
// (the break released), eight bits to a byte, most significant first.
inline std::vector<int> bytesOnWire(const std::vector<LineCall>& log)
{
    std::vector<int> bytes;
    bool rts = false;
    int value = 0;
    int bits = 0;
    for (const auto& c : log) {
        if (c.op == "rts")
            rts = c.arg != 0;
        if (c.op != "txd" || c.arg != 0)
            continue;
        value = value * 2 + (rts ? 0 : 1);
        if (++bits == 8) {
            bytes.push_back(value);
            value = bits = 0;
        }
    }
    return bytes;
}

} // namespace korvalin::test
