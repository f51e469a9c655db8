/*
 * Adapts the virtual kit to the SerialLine interface, so that port code drives it like a real
 * port. OpenVirtualKitLine claims the kit, and the line's destructor releases it, so only one open
 * line exists at a time. Each port call passes straight to the kit, which runs itself up to the
 * clock first. With KitTiming::KitTime the line also offers KitTimeClock, whose waits run the kit
 * ahead with runAhead instead of passing in real time.
 */
#include "virtualkit/virtualkitline.h"

#include "serial/clock.h"
#include "virtualkit/virtualkit.h"

namespace korvalin {

namespace {

// Waits that pass in the kit's time: the board runs through them at once.
class KitTimeClock final : public Clock {
public:
    explicit KitTimeClock(VirtualKit& kit)
        : kit_(kit)
    {
    }
    // clockMillis counts kit time from this call, so it includes any time runAhead adds.
    void clockStart() override { start_ = kit_.now(); }
    double clockMillis() override { return kit_.now() - start_; }
    void waitMillis(double ms) override { kit_.runAhead(ms); }
    void sleepMillis(int ms) override { kit_.runAhead(ms); }
    double now() override { return kit_.now(); }
    void waitUntil(double t) override { kit_.runAhead(t - kit_.now()); }

private:
    VirtualKit& kit_;
    double start_ = 0;
};

class VirtualKitLine final : public SerialLine {
public:
    VirtualKitLine(VirtualKit& kit, KitTiming timing)
        : kit_(kit)
        , kitTime_(kit)
        , timing_(timing)
    {
        // Both lines deasserted leave RESET high and PB0 high, unless the reset button is held.
        kit_.setDtr(false);
        kit_.setRts(false);
    }
    ~VirtualKitLine() override { kit_.release(); }

    bool configure(const LineSettings& settings) override
    {
        kit_.configure(settings);
        return true;
    }
    bool setTimeouts(int constantMs) override
    {
        // Negative time-outs count as zero, and one millisecond is added: -5 gives 1, 300 gives
        // the default 301.
        readTimeout_ = (constantMs < 0 ? 0 : constantMs) + 1;
        return true;
    }
    bool writeByte(std::uint8_t byte) override
    {
        kit_.hostWrite(byte);
        return true;
    }
    int readByte() override { return kit_.hostRead(readTimeout_); }
    bool purge() override
    {
        kit_.purgeHostOutput();
        kit_.purgeHostInput();
        return true;
    }
    int pendingInput() override { return kit_.hostPending(); }
    bool setDtr(bool on) override
    {
        kit_.setDtr(on);
        return true;
    }
    bool setRts(bool on) override
    {
        kit_.setRts(on);
        return true;
    }
    bool setBreak(bool on) override
    {
        kit_.setBreak(on);
        return true;
    }
    bool cts() override { return kit_.cts() != 0; }
    // For PortTime there is no clock of its own, so nullptr is returned.
    Clock* ownClock() override { return timing_ == KitTiming::KitTime ? &kitTime_ : nullptr; }

private:
    VirtualKit& kit_;
    KitTimeClock kitTime_;
    KitTiming timing_;
    double readTimeout_ = 301;
};

} // namespace

std::unique_ptr<SerialLine> OpenVirtualKitLine(VirtualKit& kit, std::string& error, KitTiming timing)
{
    // This fails while another line holds the kit, until that line's destructor calls release().
    if (!kit.claim()) {
        error = "Virtuelles Kit: wird bereits benutzt.";
        return nullptr;
    }
    return std::make_unique<VirtualKitLine>(kit, timing);
}

} // namespace korvalin
