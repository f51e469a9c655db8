#include "isp/isp.h"

#include "attiny85/serialprogramming.h"
#include "serial/rscom.h"

namespace korvalin {

namespace prog = avr::prog;
using prog::Op;

void Isp::ispTransfer(std::uint8_t value)
{
    ispReply = 0;
    if (com_.portLost())
        return;
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.setRts((value & mask) ? 0 : 1);
        com_.waitMillis(0.15); // data set-up before the rising edge
        ispReply *= 2;
        com_.setTxd(false); // SCK rises: the chip samples MOSI
        com_.waitMillis(0.15);
        if (!com_.cts()) // CTS off is PB1 high
            ispReply += 1;
        com_.setTxd(true); // SCK falls: the chip shifts out its next bit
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
        com_.setTxd(false);
        com_.waitMillis(0.15);
        com_.setTxd(true);
        com_.waitMillis(0.15);
        com_.waitMillis(0.1);
    }
}

bool Isp::enterProgramming()
{
    com_.setTxd(true);
    com_.setRts(true);
    com_.setDtr(true);
    if (com_.portLost())
        return false;
    com_.waitMillis(10);
    // A positive pulse on RESET while SCK is low: the datasheet's way into programming
    // mode when the chip may have been running with SCK high.
    com_.setDtr(false);
    com_.waitMillis(50);
    com_.setDtr(true);
    com_.waitMillis(50);
    const auto enable = prog::Encode(Op::Enable);
    ispTransfer(enable[0]);
    ispTransfer(enable[1]);
    ispTransfer(enable[2]);
    return ispReply == prog::EnableEcho;
}

void Isp::completeEnable()
{
    ispTransfer(0x00);
    com_.waitMillis(10);
}

void Isp::chipErase()
{
    for (const std::uint8_t byte : prog::Encode(Op::chipErase))
        ispTransfer(byte);
    com_.waitMillis(10); // tWD_ERASE is 9 ms
}

bool Isp::writeFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended)
{
    const auto& writeHigh = prog::Of(Op::WriteFuseHigh);
    ispTransfer(writeHigh.first);
    ispTransfer(*writeHigh.second);
    ispTransfer(high);
    const bool echoed = ispReply == *writeHigh.second;
    ispTransfer(high);
    com_.waitMillis(10); // tWD_FUSE is 4.5 ms

    ispTransfer(prog::Of(Op::WriteFuseLow).first);
    ispTransfer(*prog::Of(Op::WriteFuseLow).second);
    ispTransfer(low);
    ispTransfer(low);
    com_.waitMillis(10);

    ispTransfer(prog::Of(Op::WriteFuseExtended).first);
    ispTransfer(*prog::Of(Op::WriteFuseExtended).second);
    ispTransfer(extended);
    ispTransfer(extended);
    com_.waitMillis(10);
    return echoed;
}

void Isp::loadPageWord(int index, std::uint8_t low, std::uint8_t high)
{
    const auto i = static_cast<std::uint8_t>(index & 0xFF);
    ispSend(prog::Of(Op::LoadFlashLow).first);
    ispSend(0x00);
    ispSend(i);
    ispSend(low);
    ispSend(prog::Of(Op::LoadFlashHigh).first);
    ispSend(0x00);
    ispSend(i);
    ispSend(high);
}

void Isp::writePage(int wordAddress)
{
    com_.waitMillis(5);
    ispSend(prog::Of(Op::WriteFlashPage).first);
    ispSend(static_cast<std::uint8_t>((wordAddress / 256) & 0xFF));
    ispSend(static_cast<std::uint8_t>(wordAddress % 256));
    ispSend(0x00);
    com_.waitMillis(20); // tWD_FLASH is 4.5 ms
}

void Isp::leaveProgramming(bool holdReset)
{
    if (!holdReset) {
        com_.setTxd(false);
        com_.setRts(false);
        com_.setDtr(false);
        return;
    }
    com_.setDtr(true);
    com_.setTxd(false);
    com_.setRts(false);
    if (com_.portLost())
        return;
    com_.waitMillis(500);
    com_.portPurge();
    com_.setDtr(false);
}

} // namespace korvalin
