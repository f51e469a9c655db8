#pragma once

#include "gdbserver/target.h"

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::gdb {

// One avr-gdb connection speaking the remote serial protocol, over any byte stream: the
// transport hands in what arrived and sends what send() is given. Packets are framed,
// checksummed and acknowledged here, and carried out on the Target.
//
// avr-gdb's address spaces: flash from 0, the data space (registers, I/O, SRAM) from
// 0x800000, the EEPROM from 0x810000.
class Session {
public:
    // The longest packet taken, payload and escapes included; qSupported announces it.
    static constexpr std::size_t MaxPacket = 4096;
    static constexpr std::uint32_t DataOffset = 0x800000;
    static constexpr std::uint32_t EepromOffset = 0x810000;
    // Distinct watchpoints at most; gdb needs a handful, a flood is refused.
    static constexpr std::size_t MaxWatches = 1024;
    // Instructions one range step takes at most before it reports a stop inside the range.
    static constexpr int RangeStepLimit = 100000;

    explicit Session(Target& target);

    std::function<void(std::string_view bytes)> send;
    // The debugger asked to end the session (k); the transport closes the connection.
    std::function<void()> onClose;

    // The connection opened; the chip halts for the debugger at its first bytes. Any other
    // first bytes close the connection.
    void connected();
    // This connection gets no session: every request is answered with `reason` as an error
    // that gdb shows, and the chip is not touched.
    void refuse(std::string reason);
    // Whether a connection's first byte is a debugger's: an ack, a packet or Ctrl-C.
    static bool opensSession(char first) { return first == '+' || first == '$' || first == '\x03'; }
    void received(std::string_view bytes);
    // The connection ended, cleanly or not: the chip runs on without breakpoints.
    void disconnected();
    // The target stopped by itself while running (breakpoint, watchpoint, reset).
    void stopped(const StopEvent& event);

    bool attached() const { return attached_; }
    // The session asked for its connection's end (k, D, or not a debugger).
    bool closed() const { return closed_; }
    bool running() const { return running_; }
    bool pointsSet() const { return !breakpoints_.empty() || !watches_.empty(); }
    bool noAck() const { return noAck_; }

    // A packet's payload carried out; the reply's payload, or nothing while the chip runs on.
    std::optional<std::string> command(std::string_view payload);

private:
    void packetDone();
    void close();
    void interrupt();
    void sendPacket(std::string_view payload);
    std::string stopReply(const StopEvent& e) const;
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string readRegister(std::string_view args);
    std::string writeRegister(std::string_view args);
    std::string registersReply();
    std::string setRegisters(std::string_view hex);
    std::string point(std::string_view args, bool insert);
    std::optional<std::string> query(std::string_view payload);
    std::optional<std::string> vPacket(std::string_view payload);
    std::optional<std::string> resume(bool step);
    std::string rangeStep(std::uint32_t start, std::uint32_t end);
    std::string monitor(std::string_view hex);
    std::string memoryMap(std::string_view args);
    std::string flashErase(std::string_view args);
    std::string flashWrite(std::string_view args);
    std::string flashDone();
    std::uint8_t watchKinds(std::uint32_t addr) const;
    void clearPoints();

    Target& target_;
    bool opened_ = false;
    bool started_ = false; // a debugger's first bytes came
    bool closed_ = false;
    bool attached_ = false;
    bool replyUnacked_ = false; // in ack mode, until the debugger's '+' for our last packet
    std::string lastPacket_; // the last request carried out
    std::string refusal_;
    bool running_ = false;
    bool noAck_ = false;
    std::string lastStop_ = "S05";
    std::string lastSent_; // whole framed packet, sent again on a NAK

    enum class State { Idle, Data, Sum1, Sum2 } state_ = State::Idle;
    std::string packet_;
    bool overflow_ = false;
    int sum_ = 0; // the checksum as sent
    std::uint8_t dataSum_ = 0; // the checksum of what arrived

    // Breakpoints by byte address: bit 0 set by Z0, bit 1 by Z1.
    std::map<std::uint16_t, std::uint8_t> breakpoints_;
    struct Watch {
        int type; // 2 write, 3 read, 4 access
        std::uint32_t addr; // data address
        std::uint32_t len;
        auto operator<=>(const Watch&) const = default;
    };
    // Each distinct watch with how often gdb set it, and per data address how many of each
    // type cover it, so that a set or a stop looks at its own bytes only.
    std::map<Watch, unsigned> watches_;
    std::array<std::array<unsigned, 3>, Target::DataSize> watchCounts_ {};

    // Flash image collected by vFlashErase and vFlashWrite until vFlashDone.
    std::vector<std::uint8_t> flashImage_;
    bool flashDirty_ = false;
    // A reset while halted, for the next resume to report.
    std::optional<StopEvent::Kind> unseenRestart_;
};

// The protocol's checksum: the sum of the payload bytes modulo 256.
std::uint8_t Checksum(std::string_view payload);
// "$payload#cs" with the bytes '$', '#', '}' and '*' escaped.
std::string Frame(std::string_view payload);

} // namespace korvalin::gdb
