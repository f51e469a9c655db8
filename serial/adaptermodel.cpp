#include "serial/adaptermodel.h"

#include "serial/clock.h"

#include <cmath>

namespace korvalin {

namespace {

class AdapterLine final : public SerialLine {
public:
    AdapterLine(std::unique_ptr<SerialLine> line, Clock& clock, const AdapterChoice& choice)
        : line_(std::move(line))
        , clock_(clock)
        , choice_(choice)
        , status_(line_->cts())
    {
    }

    bool configure(const LineSettings& settings) override { return line_->configure(settings); }
    bool setTimeouts(int constantMs) override { return line_->setTimeouts(constantMs); }
    bool writeByte(std::uint8_t byte) override { return line_->writeByte(byte); }
    int readByte() override { return line_->readByte(); }
    bool purge() override { return line_->purge(); }
    int pendingInput() override { return line_->pendingInput(); }
    bool setDtr(bool on) override
    {
        return modem([&] { return line_->setDtr(on); });
    }
    bool setRts(bool on) override
    {
        return modem([&] { return line_->setRts(on); });
    }
    bool setBreak(bool on) override
    {
        return modem([&] { return line_->setBreak(on); });
    }
    bool cts() override
    {
        return modem([&] { return choice_.model == AdapterModel::StaleCts ? status_ : line_->cts(); });
    }
    bool hungUp() const override { return line_->hungUp(); }
    Clock* ownClock() override { return line_->ownClock(); }

private:
    // The adapter's delays are the far end's to see: on its own clock where it keeps one.
    Clock& time()
    {
        Clock* own = line_->ownClock();
        return own ? *own : clock_;
    }
    template<class Call> auto modem(const Call& call) -> decltype(call())
    {
        switch (choice_.model) {
        case AdapterModel::Direct: return call();
        case AdapterModel::CallTakesMs: {
            // The request reaches the adapter half way through the round trip.
            time().waitMillis(AdapterCallMs / 2);
            const auto result = call();
            time().waitMillis(AdapterCallMs / 2);
            return result;
        }
        case AdapterModel::StaleCts:
            // The PC's own calls are the only changes on the lines since the last one, so
            // CTS now is what it was at the status tick that passed since then.
            if (const double now = time().now(); now >= nextStatus_) {
                status_ = line_->cts();
                nextStatus_ = (std::floor(now / AdapterStatusPeriodMs) + 1) * AdapterStatusPeriodMs;
            }
            return call();
        }
        return call();
    }

    std::unique_ptr<SerialLine> line_;
    Clock& clock_;
    const AdapterChoice& choice_;
    bool status_;
    double nextStatus_ = 0;
};

} // namespace

std::unique_ptr<SerialLine> BehindAdapter(std::unique_ptr<SerialLine> line, Clock& clock, const AdapterChoice& choice)
{
    if (!line)
        return nullptr;
    return std::make_unique<AdapterLine>(std::move(line), clock, choice);
}

} // namespace korvalin
