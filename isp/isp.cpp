#include "isp/isp.h"

#include "isp/ispinstructions.h"
#include "serial/rscom.h"

#include <algorithm>

namespace korvalin {

void Isp::IspTransfer(std::uint8_t value)
{
    IspReply = 0;
    if (com_.PortLost())
        return;
    if (fast()) {
        for (int mask = 0x80; mask != 0; mask >>= 1) {
            com_.SetRts((value & mask) ? 0 : 1);
            com_.WaitMillis(fastPhase_);
            IspReply *= 2;
            com_.SetTxd(0);
            com_.WaitMillis(ctsWait());
            if (com_.GetCts() == 0)
                IspReply += 1;
            com_.SetTxd(1);
        }
        com_.WaitMillis(fastPhase_); // SCK's low phase before whatever comes next
        return;
    }
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.SetRts((value & mask) ? 0 : 1);
        com_.WaitMillis(0.15); // data set-up before the rising edge
        IspReply *= 2;
        com_.SetTxd(0); // SCK rises: the chip samples MOSI
        com_.WaitMillis(ctsWait());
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
    if (fast()) {
        for (int mask = 0x80; mask != 0; mask >>= 1) {
            com_.SetRts((value & mask) ? 0 : 1);
            com_.WaitMillis(fastPhase_);
            com_.SetTxd(0);
            com_.WaitMillis(fastPhase_);
            com_.SetTxd(1);
        }
        com_.WaitMillis(fastPhase_); // SCK's low phase before whatever comes next
        return;
    }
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

double Isp::ctsWait() const
{
    if (pace_ > 0)
        return PaceLadder[static_cast<std::size_t>(pace_)];
    return fast() ? fastPhase_ : PaceLadder[0];
}

bool Isp::EnterFindingPace()
{
    int& known = paceByPort_[com_.portTarget()];
    for (int step = known; step < static_cast<int>(PaceLadder.size()); ++step) {
        pace_ = step;
        if (EnterProgramming()) {
            known = step;
            return true;
        }
        if (com_.PortLost())
            break;
    }
    pace_ = known;
    return false;
}

bool Isp::EnterProgramming()
{
    com_.SetTxd(1);
    com_.SetRts(1);
    com_.SetDtr(1);
    if (com_.PortLost())
        return false;
    // The datasheet asks for 20 ms from RESET low to the first instruction; the fixed
    // timing gives far more.
    com_.WaitMillis(fast() ? 1 : 10);
    // A positive pulse on RESET while SCK is low: the datasheet's way into programming
    // mode when the chip may have been running with SCK high.
    com_.SetDtr(0);
    com_.WaitMillis(fast() ? 1 : 50);
    com_.SetDtr(1);
    com_.WaitMillis(fast() ? 21 : 50);
    IspTransfer(0xAC);
    IspTransfer(0x53);
    IspTransfer(0x00);
    return IspReply == 0x53;
}

void Isp::CompleteEnable()
{
    IspTransfer(0x00);
    if (!fast())
        com_.WaitMillis(10);
}

void Isp::ChipErase()
{
    IspTransfer(0xAC);
    IspTransfer(0x80);
    IspTransfer(0x00);
    IspTransfer(0x00);
    writeWait(10); // tWD_ERASE is 9 ms
}

bool Isp::WriteFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended)
{
    IspTransfer(0xAC);
    IspTransfer(0xA8);
    IspTransfer(high);
    const bool echoed = IspReply == 0xA8;
    IspTransfer(high);
    writeWait(10); // tWD_FUSE is 4.5 ms

    IspTransfer(0xAC);
    IspTransfer(0xA0);
    IspTransfer(low);
    IspTransfer(low);
    writeWait(10);

    IspTransfer(0xAC);
    IspTransfer(0xA4);
    IspTransfer(extended);
    IspTransfer(extended);
    writeWait(10);
    return echoed;
}

void Isp::LoadPageWord(int index, std::uint8_t low, std::uint8_t high)
{
    const auto i = static_cast<std::uint8_t>(index & 0xFF);
    IspSend(0x40);
    IspSend(0x00);
    IspSend(i);
    IspSend(low);
    IspSend(0x48);
    IspSend(0x00);
    IspSend(i);
    IspSend(high);
}

void Isp::WritePage(int wordAddress)
{
    if (!fast())
        com_.WaitMillis(5);
    IspSend(0x4C);
    IspSend(static_cast<std::uint8_t>((wordAddress / 256) & 0xFF));
    IspSend(static_cast<std::uint8_t>(wordAddress % 256));
    IspSend(0x00);
    writeWait(20); // tWD_FLASH is 4.5 ms
}

std::uint8_t Isp::Read(std::uint8_t first, std::uint8_t second, std::uint8_t third)
{
    IspSend(first);
    IspSend(second);
    IspSend(third);
    IspTransfer(0x00);
    return static_cast<std::uint8_t>(IspReply);
}

bool Isp::WaitReady(double limitMs)
{
    const double start = com_.clock().Now();
    do {
        if ((Read(ispcode::PollBusy, 0x00, 0x00) & 1) == 0)
            return true;
    } while (com_.clock().Now() - start < limitMs && !com_.PortLost());
    return false;
}

void Isp::writeWait(double fixedMs)
{
    if (!fast()) {
        com_.WaitMillis(fixedMs);
        return;
    }
    // A poll that never sees ready (a line that reads wrong) has waited the fixed time.
    WaitReady(fixedMs);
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
