#include "virtualkit/firmware.h"

#include "serial/clock.h"
#include "virtualkit/uart.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace korvalin {

namespace {

// A start bit this close to the end of the last reply still counts as after it: the host
// can only answer once it has the reply, and times that meet must not split on rounding.
constexpr double EdgeSlackMs = 0.001;

} // namespace

KitFirmware::KitFirmware(VirtualKit& kit, std::function<bool()> programPresent)
    : kit_(kit)
    , programPresent_(std::move(programPresent))
    , board_(kit.clock().Now())
    , reset_(kit.pins().reset)
{
    board_.setPins(kit.clock().Now(), kit.pins());
}

bool KitFirmware::running(double t) const
{
    return reset_ && t >= bootDone_ && programPresent_ && programPresent_();
}

void KitFirmware::pinsChanged(double t, const KitPins& pins)
{
    if (pins.reset != reset_) {
        reset_ = pins.reset;
        if (!reset_) {
            board_.resetChip(t);
            awaitingOperand_ = 0;
            busyUntil_ = lineFree_ = -1e300;
        } else {
            bootDone_ = t + StartupMs;
        }
    }
    board_.setPins(t, pins);
}

void KitFirmware::byteFromHost(double t, std::uint8_t byte, const LineSettings& framing)
{
    const UartFrame sent {t - VirtualKit::frameMillis(framing.baud), byte, framing};
    for (const auto& c : UartReceive(std::span(&sent, 1), UartReceiver {Framing, BitMillis, EdgeLatencyMs})) {
        if (!running(c.t)) {
            awaitingOperand_ = 0;
            continue;
        }
        if (c.start < busyUntil_ - EdgeSlackMs)
            continue;
        command(c.t, c.byte);
    }
}

void KitFirmware::command(double t, std::uint8_t byte)
{
    if (const int cmd = std::exchange(awaitingOperand_, 0)) {
        const auto pins = static_cast<std::uint8_t>(byte & UserPins);
        if (cmd == 16)
            board_.setPortb(t, static_cast<std::uint8_t>((board_.portb() & ~UserPins) | pins));
        else if (cmd == 17)
            board_.setDdrb(t, static_cast<std::uint8_t>((board_.ddrb() & ~UserPins) | pins));
        else
            board_.setPwm(t, byte);
        return;
    }
    switch (byte) {
    case 16:
    case 17:
    case 64: awaitingOperand_ = byte; break;
    case 18: board_.startPwm(t); break;
    case 32: {
        const std::array<std::uint8_t, 1> pinb {board_.pinb(t)};
        reply(t + ReplyMs, pinb);
        break;
    }
    case 48:
    case 49: {
        const std::array<std::uint8_t, 1> value {board_.adc(t, byte == 48 ? 2 : 3)};
        reply(t + ConversionMs + ReplyMs, value);
        break;
    }
    case 100:
    case 101: {
        // The input is held at the start of each conversion; the samples go out once all
        // are taken.
        std::vector<std::uint8_t> samples(byte == 100 ? CaptureSamples : 2 * CapturePairs);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = board_.adc(t + static_cast<double>(k) * ConversionMs, byte == 100 || k % 2 == 0 ? 2 : 3);
        reply(t + static_cast<double>(samples.size()) * ConversionMs + ReplyMs, samples);
        break;
    }
    default: break;
    }
}

void KitFirmware::reply(double t, std::span<const std::uint8_t> bytes)
{
    double start = std::max(t, lineFree_);
    for (auto b : bytes) {
        kit_.sendToHost(start, b, Framing.baud);
        start += VirtualKit::frameMillis(Framing.baud);
    }
    lineFree_ = start;
    busyUntil_ = std::max(busyUntil_, lineFree_);
}

} // namespace korvalin
