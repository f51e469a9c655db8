#pragma once

#include "virtualkit/kitboard.h"
#include "virtualkit/virtualkit.h"

#include <cstdint>
#include <functional>
#include <span>

namespace korvalin {

// The kit's firmware as it runs on the chip: single-byte commands on a software serial port
// at 9600 baud 8N1, on the board of KitBoard.
//
//   16 v   PORTB := v        17 v   DDRB := v         (bits 0, 3 and 4; PB1 and PB2 carry
//                                                      the serial line and stay as they are)
//   18     timer-0 PWM on PB0                          64 v   OCR0A := v
//   32     -> PINB           48     -> ADC2 (PB4)      49     -> ADC3 (PB3)
//   100    -> 361 ADC2 samples, 52 us apart
//   101    -> 181 pairs ADC2, ADC3, each conversion 52 us after the one before
//   others ignored
//
// It answers only while the chip runs: RESET high for the start-up time, and a program in
// flash. Being a software serial port it takes no byte whose start bit comes while it
// converts or sends, and it samples the line at its own rate: bytes sent at another rate
// reach it garbled or not at all. None of the commands that answer survives that at the
// rates a port offers, so it never replies to a port set to another rate.
class KitFirmware final : public KitDevice {
public:
    static constexpr LineSettings Framing {9600, 'N', 8, 10};
    // Its receive loop: a bit is 104 cycles of the 1 MHz clock, and it polls the line for a
    // start bit every few cycles.
    static constexpr double BitMillis = 0.104;
    static constexpr double EdgeLatencyMs = 0.003;
    static constexpr double StartupMs = 64; // start-up delay of the default fuses
    static constexpr double ReplyMs = 0.02; // from a command to its reply's start bit
    static constexpr double ConversionMs = 0.052; // 13 ADC clocks at 1 MHz / 4
    static constexpr int CaptureSamples = 361;
    static constexpr int CapturePairs = 181;
    static constexpr std::uint8_t UserPins = 0x19; // PB0, PB3, PB4

    // programPresent tells whether the chip's flash holds a program; it is asked for each
    // byte that arrives, so it may follow a chip that is erased and programmed meanwhile.
    KitFirmware(VirtualKit& kit, std::function<bool()> programPresent);

    void pinsChanged(double t, const KitPins& pins) override;
    void byteFromHost(double t, std::uint8_t byte, const LineSettings& framing) override;

    bool running(double t) const;
    KitBoard& board() { return board_; }

private:
    void command(double t, std::uint8_t byte);
    void reply(double t, std::span<const std::uint8_t> bytes);

    VirtualKit& kit_;
    std::function<bool()> programPresent_;
    KitBoard board_;
    bool reset_; // the RESET pin's level
    double bootDone_ = -1e300; // powered up long before the first byte
    double busyUntil_ = -1e300; // converting or sending until then
    double lineFree_ = -1e300; // the serial output's last stop bit ends then
    int awaitingOperand_ = 0; // 16, 17 or 64 while its operand is due
};

} // namespace korvalin
