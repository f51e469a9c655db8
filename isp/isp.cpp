#include "isp/isp.h"

#include "serial/rscom.h"

namespace korvalin {

void Isp::ispTransfer(std::uint8_t value)
{
    ispReply = 0;
    if (com_.portLost())
        return;
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.setRts((value & mask) ? 0 : 1);
        com_.waitMillis(0.15); // data set-up before the rising edge
        ispReply *= 2;
        com_.setTxd(0); // SCK rises: the chip samples MOSI
        com_.waitMillis(0.15);
        if (com_.cts() == 0) // CTS off is PB1 high
            ispReply += 1;
        com_.setTxd(1); // SCK falls: the chip shifts out its next bit
        com_.waitMillis(0.2);
        com_.waitMillis(0.2);
    }
    com_.waitMillis(0.22);
}

void Isp::ispSend(std::uint8_t value)
{
    if (com_.portLost())
        return;
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.setRts((value & mask) ? 0 : 1);
        com_.waitMillis(0.15);
        com_.setTxd(0);
        com_.waitMillis(0.15);
        com_.setTxd(1);
        com_.waitMillis(0.15);
        com_.waitMillis(0.1);
    }
}

bool Isp::enterProgramming()
{
    com_.setTxd(1);
    com_.setRts(1);
    com_.setDtr(1);
    if (com_.portLost())
        return false;
    com_.waitMillis(10);
    // A positive pulse on RESET while SCK is low: the datasheet's way into programming
    // mode when the chip may have been running with SCK high.
    com_.setDtr(0);
    com_.waitMillis(50);
    com_.setDtr(1);
    com_.waitMillis(50);
    ispTransfer(0xAC);
    ispTransfer(0x53);
    ispTransfer(0x00);
    return ispReply == 0x53;
}

void Isp::completeEnable()
{
    ispTransfer(0x00);
    com_.waitMillis(10);
}

void Isp::chipErase()
{
    ispTransfer(0xAC);
    ispTransfer(0x80);
    ispTransfer(0x00);
    ispTransfer(0x00);
    com_.waitMillis(10); // tWD_ERASE is 9 ms
}

bool Isp::writeFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended)
{
    ispTransfer(0xAC);
    ispTransfer(0xA8);
    ispTransfer(high);
    const bool echoed = ispReply == 0xA8;
    ispTransfer(high);
    com_.waitMillis(10); // tWD_FUSE is 4.5 ms

    ispTransfer(0xAC);
    ispTransfer(0xA0);
    ispTransfer(low);
    ispTransfer(low);
    com_.waitMillis(10);

    ispTransfer(0xAC);
    ispTransfer(0xA4);
    ispTransfer(extended);
    ispTransfer(extended);
    com_.waitMillis(10);
    return echoed;
}

void Isp::loadPageWord(int index, std::uint8_t low, std::uint8_t high)
{
    const auto i = static_cast<std::uint8_t>(index & 0xFF);
    ispSend(0x40);
    ispSend(0x00);
    ispSend(i);
    ispSend(low);
    ispSend(0x48);
    ispSend(0x00);
    ispSend(i);
    ispSend(high);
}

void Isp::writePage(int wordAddress)
{
    com_.waitMillis(5);
    ispSend(0x4C);
    ispSend(static_cast<std::uint8_t>((wordAddress / 256) & 0xFF));
    ispSend(static_cast<std::uint8_t>(wordAddress % 256));
    ispSend(0x00);
    com_.waitMillis(20); // tWD_FLASH is 4.5 ms
}

void Isp::leaveProgramming(bool holdReset)
{
    if (!holdReset) {
        com_.setTxd(0);
        com_.setRts(0);
        com_.setDtr(0);
        return;
    }
    com_.setDtr(1);
    com_.setTxd(0);
    com_.setRts(0);
    if (com_.portLost())
        return;
    com_.waitMillis(500);
    com_.portPurge();
    com_.setDtr(0);
}

} // namespace korvalin
