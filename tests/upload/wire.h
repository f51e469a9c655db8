#pragma once

#include "tests/support/recordingline.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace korvalin::test {

// What a chip on the recorded lines would have received: the bytes clocked in while
// RESET was held low, one list per reset session, taking MOSI (RTS inverted) at each rising
// SCK edge (the break cleared). A partial byte at the end of a session is dropped.
inline std::vector<std::vector<std::uint8_t>> sessionsOnWire(const std::vector<LineCall>& log)
{
    std::vector<std::vector<std::uint8_t>> sessions;
    bool reset = false, rts = false, brk = false;
    int bits = 0, value = 0;
    for (const auto& c : log) {
        if (c.op == "dtr") {
            if (c.arg && !reset)
                sessions.emplace_back();
            reset = c.arg != 0;
            bits = value = 0;
        } else if (c.op == "rts") {
            rts = c.arg != 0;
        } else if (c.op == "txd") {
            const bool rising = brk && !c.arg;
            brk = c.arg != 0;
            if (rising && reset) {
                value = value * 2 + (rts ? 0 : 1);
                if (++bits == 8) {
                    sessions.back().push_back(static_cast<std::uint8_t>(value));
                    bits = value = 0;
                }
            }
        }
    }
    std::erase_if(sessions, [](const auto& s) { return s.empty(); });
    return sessions;
}

using Instruction = std::array<std::uint8_t, 4>;

inline std::vector<Instruction> instructionsOnWire(const std::vector<LineCall>& log)
{
    std::vector<Instruction> out;
    for (const auto& s : sessionsOnWire(log))
        for (std::size_t i = 0; i + 4 <= s.size(); i += 4)
            out.push_back({s[i], s[i + 1], s[i + 2], s[i + 3]});
    return out;
}

// The pages a chip would have written: word address -> the 64 bytes loaded before the
// Write Program Memory Page instruction, 0xFF where no word was loaded.
inline std::map<int, std::array<std::uint8_t, 64>> pagesOnWire(const std::vector<Instruction>& instructions)
{
    std::map<int, std::array<std::uint8_t, 64>> pages;
    std::array<std::uint8_t, 64> buffer;
    buffer.fill(0xFF);
    for (const auto& in : instructions) {
        if (in[0] == 0x40)
            buffer[2 * (in[2] & 31)] = in[3];
        else if (in[0] == 0x48)
            buffer[2 * (in[2] & 31) + 1] = in[3];
        else if (in[0] == 0x4C) {
            pages[in[1] * 256 + in[2]] = buffer;
            buffer.fill(0xFF);
        }
    }
    return pages;
}

// CTS as a chip in step would drive it: the echo of 0x53 while the third byte of
// Programming Enable goes out, PB1 high (CTS off) otherwise.
class EchoingChip {
public:
    explicit EchoingChip(RecordingPort& port, bool answers = true)
        : port_(port)
        , answers_(answers)
    {
    }
    int operator()()
    {
        // Bits clocked so far in this session; the current bit's rising edge is already logged.
        int bit = 0;
        bool reset = false, brk = false;
        for (const auto& c : port_.log) {
            if (c.op == "dtr") {
                reset = c.arg != 0;
                bit = 0;
            } else if (c.op == "txd") {
                if (brk && !c.arg && reset)
                    ++bit;
                brk = c.arg != 0;
            }
        }
        const int index = bit - 1;
        if (!answers_ || index / 8 != 2)
            return 0;
        return ((0x53 >> (7 - index % 8)) & 1) ? 0 : 1;
    }

private:
    RecordingPort& port_;
    bool answers_;
};

} // namespace korvalin::test
