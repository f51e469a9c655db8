#pragma once

#include "attiny85/serialprogramming.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace korvalin {

class Rscom;

// Said beside the status when a cycle had to read CTS later than the fixed timing does.
inline constexpr const char* SlowPaceNote = "langsam: USB-Adapter?";

// The ATtiny85's serial programming interface, clocked by hand on the port's handshake
// lines: RTS drives PB0 (MOSI), the break state of TXD drives PB2 (SCK), CTS reads PB1
// (MISO), DTR drives RESET. Each line is inverted at the chip: asserted means low.
// Once the port's device has gone away every step returns at once: there is no chip left to
// wait for, and the cycle is to end now rather than after its remaining steps.
class Isp {
public:
    explicit Isp(Rscom& com)
        : com_(com)
    {
    }

    // Clocks `value` out MSB first and shifts eight bits back into ispReply.
    void ispTransfer(std::uint8_t value);
    // Clocks `value` out MSB first without reading: bulk page data.
    void ispSend(std::uint8_t value);
    // The byte read back by the latest ispTransfer.
    int ispReply = 0;

    // Reset pulse and the first three bytes of Programming Enable; true when the chip
    // echoed 0x53.
    bool enterProgramming();
    // enterProgramming from the pace this port last worked at, and on slower rungs of
    // PaceLadder while the echo fails; the rung that worked is kept for the port.
    bool enterFindingPace();
    void completeEnable();
    void chipErase();
    // High, low, extended; true when the echo during the high-fuse write was right.
    bool writeFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended);
    void loadPageWord(int index, std::uint8_t low, std::uint8_t high);
    void writePage(int wordAddress);
    void leaveProgramming(bool holdReset);

    // One read instruction with `address` where it carries one (a flash word, a signature
    // index): the first three bytes go out without looking at CTS, the answer comes during
    // the fourth.
    std::uint8_t read(avr::prog::Op op, std::uint16_t address = 0);
    // Polls the busy flag until the chip's self-timed write has ended; false when it still
    // said busy after `limitMs` (or never answered sensibly): the caller's fixed wait is over.
    bool waitReady(double limitMs);

    // How long CTS is read after SCK rises. USB adapters report CTS late (a USB round trip
    // per call, or the level from their last status message), so when the enable echo fails
    // enterFindingPace tries again on the next rung.
    static constexpr std::array<double, 4> PaceLadder {0.15, 1, 5, 20};
    int paceStep() const { return pace_; }
    // The last enterFindingPace ended slower than the first rung.
    bool slowedDown() const { return pace_ > 0; }

    // Fast timing: SCK phases of `phaseMs` in place of the fixed bit waits, the chip's busy
    // flag polled in place of the fixed write waits. 0 goes back to the fixed ones.
    void setFastPhase(double phaseMs) { fastPhase_ = phaseMs; }
    bool fast() const { return fastPhase_ > 0; }

private:
    double ctsWait() const;
    // A self-timed write: the fixed wait, or in fast timing a poll of the busy flag.
    void writeWait(double fixedMs);

    Rscom& com_;
    int pace_ = 0;
    std::map<std::string, int> paceByPort_;
    double fastPhase_ = 0;
};

} // namespace korvalin
