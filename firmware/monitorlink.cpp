#include "firmware/monitorlink.h"

#include "serial/noport.h"
#include "serial/rscom.h"

#include <algorithm>

namespace korvalin {

void MonitorLink::send(int byte, double gapMs)
{
    com_.portWriteByte(byte);
    com_.waitMillis(gapMs);
}

void MonitorLink::begin()
{
    timedOut_ = false;
    misses_ = 0;
}

int MonitorLink::read()
{
    int b = -1;
    if (!timedOut_) {
        b = com_.portReadByte();
        timedOut_ = b < 0;
    } else if (misses_ < SilentAfterMisses) {
        b = com_.portReadByteWithin(std::min(com_.frameMillis() + ReplyMarginMs, com_.readTimeoutMillis()));
    } else if (com_.portPendingInput() > 0) {
        b = com_.portReadByte();
    }
    // A byte means the kit talks again: its next missing one gets the short wait again.
    misses_ = b < 0 ? misses_ + 1 : 0;
    return b;
}

void MonitorLink::writeRegistersDdrbFirst(int ddrb, int portb)
{
    send(WriteDdrb, 5);
    send(ddrb, 5);
    send(WritePortb, 5);
    send(portb, 5);
}

void MonitorLink::writeRegistersPortbFirst(int portb, int ddrb)
{
    send(WritePortb, 5);
    send(portb, 5);
    send(WriteDdrb, 5);
    send(ddrb, 5);
}

void MonitorLink::startPwm()
{
    send(StartPwm, 10);
}

void MonitorLink::writePwm(int value)
{
    send(WritePwm, 5);
    send(value, 5);
}

MonitorLink::Inputs MonitorLink::poll()
{
    auto orZero = [](int v) { return v < 0 ? 0 : v; };
    // Whatever a late reply left in the queue would shift every value by one.
    com_.portPurge();
    begin();
    Inputs in;
    com_.portWriteByte(ReadPinb);
    in.pinb = orZero(read());
    // A conversion takes the firmware a moment: read the analog replies 2 ms on.
    com_.portWriteByte(ReadAdc2);
    com_.waitMillis(2);
    in.adc2 = orZero(read());
    com_.waitMillis(2);
    com_.portWriteByte(ReadAdc3);
    com_.waitMillis(2);
    in.adc3 = orZero(read());
    return in;
}

void MonitorLink::captureOneChannel(const std::function<void(int, int)>& onSample)
{
    com_.portPurge();
    begin();
    com_.portWriteByte(CaptureOne);
    // The firmware samples before it sends; by then its first bytes are on their way.
    com_.waitMillis(200);
    for (int i = 0; i < OneChannelSamples; ++i)
        onSample(i, read());
}

std::array<std::uint8_t, MonitorLink::TwoChannelBytes> MonitorLink::captureTwoChannels()
{
    com_.portPurge();
    begin();
    com_.portWriteByte(CaptureTwo);
    com_.waitMillis(120);
    std::array<std::uint8_t, TwoChannelBytes> bytes {};
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(read() & 0xFF);
    return bytes;
}

const char* MonitorLink::silenceText() const
{
    return com_.handle() == Rscom::Handle::Open ? FirmwareSilentText : NoPortText;
}

} // namespace korvalin
