#pragma once

#include "serial/serialline.h"
#include "virtualkit/uart.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace korvalin {

class Clock;
class VirtualKit;

// Levels the PC's lines put on the chip's pins. Every port line is inverted on the board: an
// asserted line, or a set break, is a low pin.
struct KitPins {
    bool reset = true; // RESET (PB5), from DTR
    bool sck = true; // PB2, from TXD: the break state and the bits of the bytes sent
    bool mosi = true; // PB0, from RTS through the board's resistor
    bool operator==(const KitPins&) const = default;
};

// Something on the board, the chip: it sees what a real part sees, levels on its pins over
// time, and drives PB1 back. Times are Clock::now() milliseconds and never go backwards.
class KitDevice {
public:
    virtual ~KitDevice() = default;
    // Put on the kit at time t with the lines at `pins`; it reports PB1 to the kit.
    virtual void plugged(VirtualKit& /*kit*/, double /*t*/, const KitPins& /*pins*/) { }
    // Time passes up to t with the pins as last told.
    virtual void runUntil(double /*t*/) { }
    virtual void pinsChanged(double /*t*/, const KitPins& /*pins*/) { }
    // The level this device drives onto PB1 (MISO) now, if it drives the pin at all.
    virtual std::optional<bool> miso(double /*t*/) { return std::nullopt; }
};

// The learning kit on the far end of the port, at the level of its wires and in time.
//
// PC to chip: the bytes the port writes become a waveform on PB2 at the port's rate and
// framing, a break holds PB2 low, RTS drives PB0 and DTR the RESET pin. Chip to PC: PB1 is
// both CTS and RXD, and the PC's receiver decodes it at the port's rate and framing, so text
// at another rate arrives garbled, as on a real kit.
//
// The board runs in time with Clock::now(): every call from the port side first runs it up
// to now, and a read runs it until its byte is complete or the time-out has passed. The
// window calls catchUp() while idle, so that programs keep running in real time; on the test
// clock everything happens at once and deterministically.
//
// Some legal programs cost the engine more than real time (Timer1 from the 64 MHz PLL with a
// tiny TOP). Given a budget clock, a catch-up spends at most CatchUpBudgetMs of it and a read
// at most its time-out; the time it could not run is let go, and from then on the kit's time
// runs behind the clock, so the window keeps turning whatever the chip holds. A catch-up that
// ran out of budget is followed by as long a rest, in which catch-ups let the time go: a
// tick that asks the port once per byte would otherwise spend a budget on every call.
class VirtualKit {
public:
    explicit VirtualKit(Clock& clock);

    // Real milliseconds, monotonic. Without one (the default) every catch-up runs to the end,
    // however long that takes: what tests on the test clock want.
    using BudgetClock = std::function<double()>;
    void setBudgetClock(BudgetClock clock) { budgetClock_ = std::move(clock); }
    static constexpr double CatchUpBudgetMs = 5;
    // The longest stretch of kit time run between two looks at the budget clock.
    static constexpr double BudgetSliceMs = 0.1;
    // The kit's own time: Clock::now() less the time let go, up to which the board has run.
    double now() const { return simTime_; }
    // Clock time per kit time over about the last second: 1 while the kit keeps up.
    double slowdown() const;

    Clock& clock() { return clock_; }
    void attach(KitDevice* device);

    // Port side. One port at a time may hold the kit, as with a real device.
    bool claim();
    void release();
    void configure(const LineSettings& framing);
    const LineSettings& framing() const { return framing_; }

    void setDtr(bool asserted);
    void setRts(bool asserted);
    void setBreak(bool on);
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool breakOn() const { return break_; }
    // CTS is PB1 inverted; a pin nobody drives is pulled high, so CTS reads off.
    int cts();

    // A byte leaving the PC. While the break lasts it waits in the transmitter.
    void hostWrite(std::uint8_t byte);
    void purgeHostOutput();
    void purgeHostInput() { toHost_.clear(); }
    // Bytes that have fully arrived at the PC by now.
    int hostPending();
    // What the PC's driver keeps of bytes nobody reads, as a real UART driver's buffer does;
    // later ones are dropped, or a program printing to a tab that reads nothing would take
    // memory without end.
    static constexpr std::size_t HostBufferBytes = 4096;
    std::uint64_t bytesDroppedForHost() const { return bytesDropped_; }
    // The oldest byte to arrive within timeoutMs, waiting for it; -1 after the time-out.
    int hostRead(double timeoutMs);

    // Runs the board up to Clock::now().
    void catchUp();
    // Runs the board `ms` of its own time ahead at once, plus the clock's time that passed:
    // a wait of a programming cycle, which only the kit has to see. From then on the kit's
    // time stays that much ahead of the clock, so it never jumps back or stands still. While
    // the chip is held in reset the run costs next to nothing and goes to the end, so that
    // each wait is the kit's whole wait; a running chip gets the catch-up's budget.
    void runAhead(double ms);
    // Board side: PB1 as the board drives it from time t on.
    void pb1Changed(double t, bool high);

    // The board's reset button: RESET is low while it is held, whatever DTR says.
    void setResetButton(bool pressed);
    // Bytes handed to the wire towards the chip, and bytes the PC's receiver took from PB1.
    std::uint64_t bytesToChip() const { return bytesToChip_; }
    std::uint64_t bytesToHost() const { return bytesToHost_; }

    KitPins pins() const { return {!dtr_ && !resetButton_, pb2(), !rts_}; }
    // Start to stop bit of one byte at 8N1.
    static double frameMillis(int baud) { return 10'000.0 / baud; }

private:
    bool pb2() const { return !break_ && txLevel_; }
    void pinsChanged(double t);
    void transmit(std::uint8_t byte);
    // Runs the devices to t in steps at every event; with stopOnByte, stops early once a
    // byte has reached the PC, and at budgetEnd on the budget clock.
    void advance(double t, bool stopOnByte = false, double budgetEnd = std::numeric_limits<double>::infinity());
    double kitNow();
    void sampleSpeed();
    void reconfigureReceiver();

    Clock& clock_;
    std::vector<KitDevice*> devices_;
    bool claimed_ = false;
    LineSettings framing_;
    bool dtr_ = false;
    bool rts_ = false;
    bool break_ = false;
    bool resetButton_ = false;
    std::uint64_t bytesToChip_ = 0;
    std::uint64_t bytesToHost_ = 0;
    std::uint64_t bytesDropped_ = 0;
    std::vector<std::uint8_t> held_;
    double simTime_ = -1e300; // the board has run up to here
    BudgetClock budgetClock_;
    double lag_ = 0; // clock time let go because the chip could not keep up
    double restUntil_ = -std::numeric_limits<double>::infinity(); // on the budget clock
    struct Sample {
        double clock;
        double kit;
    };
    std::deque<Sample> speed_; // about the last second, for slowdown()

    // PC to board: TXD's level over time.
    bool txLevel_ = true;
    std::deque<LevelChange> txEdges_; // still to come
    double hostWireFree_ = -1e300;

    // Board to PC.
    UartLineDecoder receiver_;
    struct Arrival {
        double t;
        std::uint8_t byte;
    };
    std::deque<Arrival> toHost_;
};

} // namespace korvalin
