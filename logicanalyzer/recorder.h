#pragma once

#include "logicanalyzer/capture.h"
#include "logicanalyzer/uartdecode.h"
#include "virtualkit/chip.h"

namespace korvalin {

namespace logic {

// The logic analyzer's probes on the virtual kit: while recording, every change on the
// chip's wires goes into the capture at the engine's time of it, whether a window shows it
// or not. The kit runs on as always (the window's ticker and the port catch it up); the
// recorder only listens.
//
//     Recorder r(kit, chip);
//     r.start(1000); // stops by itself after one second of the chip's time
//     r.poll(); // now and then: the capture's end follows the chip
class Recorder final {
public:
    Recorder(VirtualKit& kit, VirtualChip& chip, std::size_t maxBytes = Capture::DefaultBytes);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A new recording from the chip's time now; autoStopMs > 0 ends it that much later.
    void start(double autoStopMs = 0);
    void stop();
    // The capture's end follows the chip's time; the automatic stop takes effect.
    void poll();
    bool running() const { return capture_.running(); }
    const Capture& capture() const { return capture_; }
    // The framing the PC's port has now: what the decoding lanes read by default.
    UartFormat portFormat() const;

private:
    void listen(bool on);

    VirtualKit& kit_;
    VirtualChip& chip_;
    Capture capture_;
    PinBus::Subscription listening_;
};

} // namespace logic
} // namespace korvalin
