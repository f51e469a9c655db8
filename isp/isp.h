#pragma once

#include <cstdint>

namespace korvalin {

class Rscom;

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
    void completeEnable();
    void chipErase();
    // High, low, extended; true when the echo during the high-fuse write was right.
    bool writeFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended);
    void loadPageWord(int index, std::uint8_t low, std::uint8_t high);
    void writePage(int wordAddress);
    void leaveProgramming(bool holdReset);

private:
    Rscom& com_;
};

} // namespace korvalin
