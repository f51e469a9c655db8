#include "isp/isp.h"

#include "attiny85/serialprogramming.h"
#include "serial/rscom.h"

namespace korvalin {

namespace prog = avr::prog;
using prog::Op;

void Isp::IspTransfer(std::uint8_t value)
{
    IspReply = 0;
    if (com_.PortLost())
        return;
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.SetRts((value & mask) ? 0 : 1);
        com_.WaitMillis(0.15); // data set-up before the rising edge
        IspReply *= 2;
        com_.SetTxd(0); // SCK rises: the chip samples MOSI
        com_.WaitMillis(0.15);
        if (com_.GetCts() == 0) // CTS off is PB1 high
            IspReply += 1;
        com_.SetTxd(1); // SCK falls: the chip shifts out its next bit
        com_.WaitMillis(0.2);
        com_.WaitMillis(0.2);
    }
    com_.WaitMillis(0.22);
}

void Isp::IspSend(std::uint8_t value)
{
    if (com_.PortLost())
        return;
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.SetRts((value & mask) ? 0 : 1);
        com_.WaitMillis(0.15);
        com_.SetTxd(0);
        com_.WaitMillis(0.15);
        com_.SetTxd(1);
        com_.WaitMillis(0.15);
        com_.WaitMillis(0.1);
    }
}

bool Isp::EnterProgramming()
{
    com_.SetTxd(1);
    com_.SetRts(1);
    com_.SetDtr(1);
    if (com_.PortLost())
        return false;
    com_.WaitMillis(10);
    // A positive pulse on RESET while SCK is low: the datasheet's way into programming
    // mode when the chip may have been running with SCK high.
    com_.SetDtr(0);
    com_.WaitMillis(50);
    com_.SetDtr(1);
    com_.WaitMillis(50);
    const auto enable = prog::Encode(Op::Enable);
    IspTransfer(enable[0]);
    IspTransfer(enable[1]);
    IspTransfer(enable[2]);
    return IspReply == prog::EnableEcho;
}

void Isp::CompleteEnable()
{
    IspTransfer(0x00);
    com_.WaitMillis(10);
}

void Isp::ChipErase()
{
    for (const std::uint8_t byte : prog::Encode(Op::ChipErase))
        IspTransfer(byte);
    com_.WaitMillis(10); // tWD_ERASE is 9 ms
}

bool Isp::WriteFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended)
{
    const auto& writeHigh = prog::Of(Op::WriteFuseHigh);
    IspTransfer(writeHigh.first);
    IspTransfer(*writeHigh.second);
    IspTransfer(high);
    const bool echoed = IspReply == *writeHigh.second;
    IspTransfer(high);
    com_.WaitMillis(10); // tWD_FUSE is 4.5 ms

    IspTransfer(prog::Of(Op::WriteFuseLow).first);
    IspTransfer(*prog::Of(Op::WriteFuseLow).second);
    IspTransfer(low);
    IspTransfer(low);
    com_.WaitMillis(10);

    IspTransfer(prog::Of(Op::WriteFuseExtended).first);
    IspTransfer(*prog::Of(Op::WriteFuseExtended).second);
    IspTransfer(extended);
    IspTransfer(extended);
    com_.WaitMillis(10);
    return echoed;
}

void Isp::LoadPageWord(int index, std::uint8_t low, std::uint8_t high)
{
    const auto i = static_cast<std::uint8_t>(index & 0xFF);
    IspSend(prog::Of(Op::LoadFlashLow).first);
    IspSend(0x00);
    IspSend(i);
    IspSend(low);
    IspSend(prog::Of(Op::LoadFlashHigh).first);
    IspSend(0x00);
    IspSend(i);
    IspSend(high);
}

void Isp::WritePage(int wordAddress)
{
    com_.WaitMillis(5);
    IspSend(prog::Of(Op::WriteFlashPage).first);
    IspSend(static_cast<std::uint8_t>((wordAddress / 256) & 0xFF));
    IspSend(static_cast<std::uint8_t>(wordAddress % 256));
    IspSend(0x00);
    com_.WaitMillis(20); // tWD_FLASH is 4.5 ms
}

void Isp::LeaveProgramming(bool holdReset)
{
    if (!holdReset) {
        com_.SetTxd(0);
        com_.SetRts(0);
        com_.SetDtr(0);
        return;
    }
    com_.SetDtr(1);
    com_.SetTxd(0);
    com_.SetRts(0);
    if (com_.PortLost())
        return;
    com_.WaitMillis(500);
    com_.PortPurge();
    com_.SetDtr(0);
}

} // namespace korvalin
