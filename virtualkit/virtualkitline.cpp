#include "virtualkit/virtualkitline.h"

#include "virtualkit/virtualkit.h"

namespace korvalin {

namespace {

class VirtualKitLine final : public SerialLine {
public:
    explicit VirtualKitLine(VirtualKit& kit)
        : kit_(kit)
    {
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

private:
    VirtualKit& kit_;
    double readTimeout_ = 301;
};

} // namespace

std::unique_ptr<SerialLine> OpenVirtualKitLine(VirtualKit& kit, std::string& error)
{
    if (!kit.claim()) {
        error = "Virtuelles Kit: wird bereits benutzt.";
        return nullptr;
    }
    return std::make_unique<VirtualKitLine>(kit);
}

} // namespace korvalin
