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
    // The fast timing keeps the fixed one's edges and drops its pauses after the falling edge.
    const bool quick = fast();
    for (int mask = 0x80; mask != 0; mask >>= 1) {
        com_.setRts((value & mask) == 0);
        com_.waitMillis(quick ? fastPhase_ : 0.15); // data set-up before the rising edge
        ispReply *= 2;
        com_.setTxd(false); // SCK rises: the chip samples MOSI
        com_.waitMillis(ctsWait());
        if (!com_.cts()) // CTS off is PB1 high
            ispReply += 1;
        com_.setTxd(true); // SCK falls: the chip shifts out its next bit
        if (!quick) {
            com_.waitMillis(0.2);
            com_.waitMillis(0.2);
        }
    }
    com_.waitMillis(quick ? fastPhase_ : 0.22); // SCK's low phase before whatever comes next
}

void Isp::ispSend(std::uint8_t value)
{
    if (com_.portLost())
        return;
    if (fast()) {
        for (int mask = 0x80; mask != 0; mask >>= 1) {
            com_.setRts((value & mask) == 0);
            com_.waitMillis(fastPhase_);
            com_.setTxd(false);
            com_.waitMillis(fastPhase_);
            com_.setTxd(true);
        }
        com_.waitMillis(fastPhase_); // SCK's low phase before whatever comes next
        return;
    }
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

double Isp::ctsWait() const
{
    if (pace_ > 0)
        return PaceLadder[static_cast<std::size_t>(pace_)];
    return fast() ? fastPhase_ : PaceLadder[0];
}

bool Isp::enterFindingPace()
{
    int& known = paceByPort_[com_.portTarget()];
    for (int step = known; step < static_cast<int>(PaceLadder.size()); ++step) {
        pace_ = step;
        if (enterProgramming()) {
            known = step;
            return true;
        }
        if (com_.portLost())
            break;
    }
    pace_ = known;
    return false;
}

bool Isp::enterProgramming()
{
    com_.setTxd(true);
    com_.setRts(true);
    com_.setDtr(true);
    if (com_.portLost())
        return false;
    // The datasheet asks for 20 ms from RESET low to the first instruction; the fixed
    // timing gives far more.
    com_.waitMillis(fast() ? 1 : 10);
    // A positive pulse on RESET while SCK is low: the datasheet's way into programming
    // mode when the chip may have been running with SCK high.
    com_.setDtr(false);
    com_.waitMillis(fast() ? 1 : 50);
    com_.setDtr(true);
    com_.waitMillis(fast() ? 21 : 50);
    const auto enable = prog::Encode(Op::Enable);
    ispTransfer(enable[0]);
    ispTransfer(enable[1]);
    ispTransfer(enable[2]);
    return ispReply == prog::EnableEcho;
}

void Isp::completeEnable()
{
    ispTransfer(0x00);
    if (!fast())
        com_.waitMillis(10);
}

void Isp::chipErase()
{
    for (const std::uint8_t byte : prog::Encode(Op::chipErase))
        ispTransfer(byte);
    writeWait(10); // tWD_ERASE is 9 ms
}

bool Isp::writeFuses(std::uint8_t high, std::uint8_t low, std::uint8_t extended)
{
    const auto& writeHigh = prog::Of(Op::WriteFuseHigh);
    ispTransfer(writeHigh.first);
    ispTransfer(*writeHigh.second);
    ispTransfer(high);
    const bool echoed = ispReply == *writeHigh.second;
    ispTransfer(high);
    writeWait(10); // tWD_FUSE is 4.5 ms

    ispTransfer(prog::Of(Op::WriteFuseLow).first);
    ispTransfer(*prog::Of(Op::WriteFuseLow).second);
    ispTransfer(low);
    ispTransfer(low);
    writeWait(10);

    ispTransfer(prog::Of(Op::WriteFuseExtended).first);
    ispTransfer(*prog::Of(Op::WriteFuseExtended).second);
    ispTransfer(extended);
    ispTransfer(extended);
    writeWait(10);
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
    if (!fast())
        com_.waitMillis(5);
    ispSend(prog::Of(Op::WriteFlashPage).first);
    ispSend(static_cast<std::uint8_t>((wordAddress / 256) & 0xFF));
    ispSend(static_cast<std::uint8_t>(wordAddress % 256));
    ispSend(0x00);
    writeWait(20); // tWD_FLASH is 4.5 ms
}

std::uint8_t Isp::read(Op op, std::uint16_t address)
{
    const auto bytes = prog::Encode(op, address);
    ispSend(bytes[0]);
    ispSend(bytes[1]);
    ispSend(bytes[2]);
    ispTransfer(0x00);
    return static_cast<std::uint8_t>(ispReply);
}

bool Isp::waitReady(double limitMs)
{
    const double start = com_.clock().now();
    do {
        if ((read(Op::PollBusy) & 1) == 0)
            return true;
    } while (com_.clock().now() - start < limitMs && !com_.portLost());
    return false;
}

void Isp::writeWait(double fixedMs)
{
    if (!fast()) {
        com_.waitMillis(fixedMs);
        return;
    }
    // A poll that never sees ready (a line that reads wrong) has waited the fixed time.
    waitReady(fixedMs);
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
