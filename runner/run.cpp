#include "runner/run.h"

#include "attiny85/registers.h"
#include "logicanalyzer/columns.h"
#include "logicanalyzer/recorder.h"
#include "serial/clock.h"
#include "storage/filewriter.h"
#include "upload/heximage.h"
#include "virtualkit/chip.h"
#include "virtualkit/debugport.h"
#include "virtualkit/kitmonitor.h"
#include "virtualkit/kitstatetext.h"
#include "virtualkit/virtualkit.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

namespace korvalin::runner {

namespace {

// A recording of a run's wires takes what it needs up to this; a PWM from the PLL fills it
// and the oldest edges go, as in the analyzer.
constexpr std::size_t RecordingBytes = std::size_t {64} << 20;

std::string Fixed(double v, int digits)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

std::string Seconds(double ms)
{
    return Fixed(ms / 1000, 3) + " s";
}

std::string Hex2(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// The last line that holds anything, for "what came instead".
std::string LastLine(const std::string& received)
{
    std::size_t end = received.size();
    while (end > 0) {
        while (end > 0 && (received[end - 1] == '\r' || received[end - 1] == '\n'))
            --end;
        const std::size_t start = received.find_last_of("\r\n", end == 0 ? 0 : end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        if (end > from)
            return received.substr(from, end - from);
        end = from;
    }
    return {};
}

std::string Instead(const std::string& received)
{
    return received.empty() ? "nichts empfangen" : "zuletzt empfangen: " + Quoted(LastLine(received));
}

// Texts that must come in order: each is looked for after the end of the one before.
class OrderedTexts {
public:
    void add(std::string text) { texts_.push_back(std::move(text)); }
    std::size_t size() const { return texts_.size(); }
    std::size_t matched() const { return matched_; }
    bool done() const { return matched_ == texts_.size(); }
    const std::string& text(std::size_t i) const { return texts_[i]; }
    // Takes what arrived; true when one more text matched.
    bool update(const std::string& received)
    {
        bool any = false;
        while (!done()) {
            const std::string& want = texts_[matched_];
            const std::size_t from = std::max(cursor_, searched_ + 1 > want.size() ? searched_ + 1 - want.size() : 0);
            const std::size_t at = received.find(want, from);
            if (at == std::string::npos) {
                searched_ = received.size();
                return any;
            }
            cursor_ = at + want.size();
            searched_ = cursor_;
            ++matched_;
            any = true;
        }
        return any;
    }

private:
    std::vector<std::string> texts_;
    std::size_t matched_ = 0;
    std::size_t cursor_ = 0; // after the last match
    std::size_t searched_ = 0; // nothing before this (less a text's length) needs a look again
};

struct Event {
    double at;
    int order; // the sends of the command line first, then the scenario's lines
    const Step* step;
    const RunSetup::Send* send;
};

class Run {
public:
    Run(const RunSetup& setup, const FlashImage& program, const RunHooks& hooks)
        : setup_(setup)
        , hooks_(hooks)
    {
        kit_.configure(LineSettings {setup.baud, 'N', 8, 10});
        // As an upload leaves it: erased and written, the EEPROM erased unless EESAVE keeps it.
        chip_.mcu().fuses() = setup.fuses;
        chip_.debugProgram(program);
        if (setup.eeprom)
            chip_.debugWriteEeprom(0, *setup.eeprom);
        kit_.attach(&chip_);
        if (setup.potVolts)
            monitor_.setPot(*setup.potVolts);
        if (setup.record) {
            recorder_ = std::make_unique<logic::Recorder>(kit_, chip_, RecordingBytes);
            recorder_->start();
        }
        end_ = setup.timeMs;
        for (const auto& text : setup.expects)
            expects_.add(text);
        for (const auto& s : setup.sends)
            if (s.atMs == RunSetup::Send::AtStart)
                startSends_.push_back(&s);
            else
                events_.push_back({s.atMs, -1, nullptr, &s});
        for (const auto& step : setup.scenario.steps) {
            const double at = std::isnan(step.at) ? end_ : step.at;
            end_ = std::max(end_, at);
            events_.push_back({at, step.line, &step, nullptr});
            if (step.kind == Step::Kind::WaitText) {
                waits_.add(step.text);
                waitSteps_.push_back(&step);
            }
            if (!step.action())
                ++checksOpen_;
        }
        std::stable_sort(events_.begin(), events_.end(),
            [](const Event& a, const Event& b) { return a.at < b.at || (a.at == b.at && a.order < b.order); });
    }

    RunResult go()
    {
        const bool stopEarly = setup_.hasExpectations();
        std::size_t next = 0;
        double t = 0;
        for (;;) {
            double target = std::min(end_, t + setup_.stepMs);
            if (next < events_.size())
                target = std::min(target, events_[next].at);
            clock_.advance(target - clock_.now());
            kit_.catchUp();
            // It started within this step: its first edges belong to it.
            if (programStart_ < 0 && debug_.instructions() > 0)
                programStart_ = t;
            t = target;
            if (programStart_ >= 0 && !startSends_.empty()) {
                for (const auto* send : std::exchange(startSends_, {}))
                    perform({t, -1, nullptr, send}, t);
            }
            if (!take(t))
                break; // a forbidden text
            while (next < events_.size() && events_[next].at <= t)
                perform(events_[next++], t);
            if ((stopEarly && expects_.done() && checksOpen_ == 0) || t >= end_)
                break;
        }
        result_.reachedMs = t;
        for (std::size_t i = expects_.matched(); i < expects_.size(); ++i)
            fail(Quoted(expects_.text(i)) + " nicht empfangen; " + Instead(result_.received));
        if (setup_.report)
            result_.report = report(t);
        if (recorder_) {
            recorder_->stop();
            if (hooks_.recorded)
                hooks_.recorded(recorder_->capture());
        }
        if (!result_.failures.empty())
            result_.outcome = RunResult::Outcome::Failed;
        return std::move(result_);
    }

private:
    // What arrived up to t; false once a forbidden text came.
    bool take(double t)
    {
        const std::size_t before = result_.received.size();
        while (kit_.hostPending() > 0)
            result_.received.push_back(static_cast<char>(kit_.hostRead(0)));
        if (result_.received.size() == before)
            return true;
        if (hooks_.received)
            hooks_.received(std::string_view(result_.received).substr(before));
        expects_.update(result_.received);
        const std::size_t waited = waits_.matched();
        if (waits_.update(result_.received))
            for (std::size_t i = waited; i < waits_.matched(); ++i)
                if (waitSteps_[i]->at >= t)
                    --checksOpen_; // in time; a late one has failed at its deadline already
        for (const auto& text : setup_.fails) {
            const std::size_t from = before >= text.size() ? before - text.size() + 1 : 0;
            if (result_.received.find(text, from) != std::string::npos) {
                fail(Quoted(text) + " empfangen bei " + Seconds(t));
                return false;
            }
        }
        return true;
    }

    void fail(std::string message) { result_.failures.push_back(std::move(message)); }
    void failStep(const Step& s, const std::string& seen)
    {
        fail("Zeile " + std::to_string(s.line) + " \u201E" + s.source + "\u201C: " + seen);
    }

    void perform(const Event& e, double t)
    {
        if (e.send) {
            for (const char c : e.send->bytes)
                kit_.hostWrite(static_cast<std::uint8_t>(c));
            return;
        }
        const Step& s = *e.step;
        switch (s.kind) {
        case Step::Kind::Pot: monitor_.setPot(s.value); return;
        case Step::Kind::PotSweep: monitor_.setPot(std::nullopt); return;
        case Step::Kind::Pin:
            // The port's lines are inverted on the board: an asserted line is a low pin.
            if (s.pin == 0)
                kit_.setRts(!s.high);
            else
                kit_.setBreak(!s.high);
            return;
        case Step::Kind::Reset: monitor_.pressReset(!s.high); return;
        case Step::Kind::Send:
            for (const char c : s.text)
                kit_.hostWrite(static_cast<std::uint8_t>(c));
            return;
        default: break;
        }
        --checksOpen_;
        check(s, t);
    }

    void check(const Step& s, double t)
    {
        switch (s.kind) {
        case Step::Kind::WaitText: {
            const auto i
                = static_cast<std::size_t>(std::find(waitSteps_.begin(), waitSteps_.end(), &s) - waitSteps_.begin());
            if (waits_.matched() <= i)
                failStep(s, "nicht empfangen bis " + Seconds(t) + "; " + Instead(result_.received));
            else
                ++checksOpen_; // matched earlier and counted there
            return;
        }
        case Step::Kind::ExpectLevel: {
            const auto frame = monitor_.frame();
            const auto& lamp = frame.lamps[static_cast<std::size_t>(s.pin)];
            if (lamp.hollow)
                failStep(s, "offen, nichts treibt den Pin");
            else if ((lamp.glow > 0.5) != s.high)
                failStep(s, lamp.glow > 0.5 ? "hoch" : "tief");
            return;
        }
        case Step::Kind::ExpectVolts: {
            const double v = chip_.board().volts(kit_.now(), s.pin);
            if (!s.within(v))
                failStep(s, "gemessen " + Fixed(v, 3) + " V");
            return;
        }
        case Step::Kind::ExpectSleep:
            if (chip_.mcu().sleeping() != s.high)
                failStep(s, chip_.mcu().sleeping() ? "schläft" : "wach");
            return;
        default: measure(s); return;
        }
    }

    void measure(const Step& s)
    {
        recorder_->poll();
        const logic::Capture& c = recorder_->capture();
        // Without a span: from the program's start, past the pins' settling at power-on.
        const double from = std::isnan(s.at) ? std::max(programStart_, 0.0) : s.from;
        const logic::Picos a = avr::FromMillis(from);
        const logic::Picos b = avr::FromMillis(std::isnan(s.at) ? end_ : s.at);
        if (c.dropped() > 0 && c.firstTime() > a) {
            failStep(s,
                "die Aufnahme hat nur die letzten " + Seconds(avr::ToMillis(c.endTime() - c.firstTime()))
                    + " behalten");
            return;
        }
        const logic::LaneMeasure m = logic::MeasureLane(c, s.pin, a, b);
        if (m.periods < 1) {
            const bool high = (c.levelsAt(b) >> s.pin) & 1;
            failStep(s,
                "keine ganze Periode, der Pin blieb " + std::string(high ? "hoch" : "tief")
                    + " (oder wechselte nur einmal)");
            return;
        }
        const std::string periods = " über " + std::to_string(m.periods) + (m.periods == 1 ? " Periode" : " Perioden");
        switch (s.kind) {
        case Step::Kind::ExpectPeriod:
            if (const double ms = m.periodPs / static_cast<double>(avr::PicosPerMs); !s.within(ms))
                failStep(s, "gemessen " + Fixed(ms, 3) + " ms" + periods);
            return;
        case Step::Kind::ExpectFrequency:
            if (const double hz = 1e12 / m.periodPs; !s.within(hz))
                failStep(s, "gemessen " + Fixed(hz, 3) + " Hz" + periods);
            return;
        default:
            if (const double duty = m.duty * 100; !s.within(duty))
                failStep(s, "gemessen " + Fixed(duty, 2) + " %" + periods);
            return;
        }
    }

    std::string report(double t)
    {
        const QLocale german(QLocale::German, QLocale::Germany);
        const auto frame = monitor_.frame();
        std::string out = "Zeit: " + Seconds(t) + "\n";
        out += "Zustand: " + KitStateText(frame, german).toStdString() + "\n";
        out += "Takt: " + Fixed(chip_.mcu().clockHz() / 1e6, 3) + " MHz\n";
        out += "Pins:";
        for (int pin = 0; pin < KitMonitor::Pins; ++pin) {
            const auto& lamp = frame.lamps[static_cast<std::size_t>(pin)];
            out += std::string(pin ? "," : "") + " " + logic::LaneName(pin) + " "
                + (lamp.hollow            ? "offen"
                        : lamp.glow > 0.5 ? "hoch"
                                          : "tief");
        }
        out += "\nSpannungen: PB0 " + Fixed(frame.pb0Volts, 2) + " V, PB3 " + Fixed(frame.pb3Volts, 2) + " V, PB4 "
            + Fixed(frame.pb4Volts, 2) + " V\n";
        const DebugPort::CpuRegisters regs = debug_.registers();
        char line[64];
        std::snprintf(line, sizeof line, "PC 0x%04X  SP 0x%04X  SREG 0x%02X\n", 2u * regs.pc, regs.sp, regs.sreg);
        out += line;
        for (int r = 0; r < 32; ++r) {
            std::snprintf(line, sizeof line, "%sr%-2d %02X", r % 8 ? "  " : "", r, regs.r[static_cast<std::size_t>(r)]);
            out += line;
            if (r % 8 == 7)
                out += "\n";
        }
        std::string io;
        for (std::uint16_t addr = 0x20; addr < 0x60; ++addr)
            if (const char* name = avr::reg::name(addr);
                name && addr != avr::reg::SREG && addr != avr::reg::SPL && addr != avr::reg::SPH)
                io += std::string(io.empty() ? "" : "  ") + name + " " + Hex2(debug_.readData(addr));
        out += io + "\n";
        const QString unmodelled = UnmodelledText(frame);
        out += unmodelled.isEmpty() ? std::string("nicht nachgebildet: nichts\n") : unmodelled.toStdString() + "\n";
        out += "Bytes: " + std::to_string(frame.bytesToPc) + " empfangen, " + std::to_string(frame.bytesToChip)
            + " gesendet\n";
        return out;
    }

    const RunSetup& setup_;
    const RunHooks& hooks_;
    TestClock clock_;
    VirtualKit kit_ {clock_};
    VirtualChip chip_ {VirtualChip::InMemory {}, kit_.pins()};
    KitMonitor monitor_ {kit_, chip_};
    DebugPort debug_ {chip_};
    std::unique_ptr<logic::Recorder> recorder_;
    double end_ = 0;
    std::vector<Event> events_;
    std::vector<const RunSetup::Send*> startSends_;
    OrderedTexts expects_;
    OrderedTexts waits_;
    std::vector<const Step*> waitSteps_;
    double programStart_ = -1; // the start of the step in which the first instruction ran
    int checksOpen_ = 0; // scenario expectations not decided yet
    RunResult result_;
};

} // namespace

bool RunSetup::hasExpectations() const
{
    return !expects.empty()
        || std::any_of(scenario.steps.begin(), scenario.steps.end(), [](const Step& s) { return !s.action(); });
}

std::string RunResult::reason() const
{
    if (outcome == Outcome::Refused)
        return refusal;
    return failures.empty() ? std::string() : failures.front();
}

std::optional<FlashImage> LoadProgram(const std::string& path, std::string& error)
{
    // A FIFO would block the read and a device never end: only a regular file is opened.
    const FileCheck check = CheckFile(path);
    if (check.kind == FileCheck::Kind::Missing) {
        error = path + ": Datei nicht gefunden";
        return std::nullopt;
    }
    if (check.kind == FileCheck::Kind::Refused) {
        error = path + ": " + check.reason;
        return std::nullopt;
    }
    HexImage image;
    image.hexFile = QString::fromStdString(check.target.string());
    if (image.readHexFile(FlashImageSize, false) != HexImage::ReadResult::Read) {
        // The listing ends with the reason and "Chip unverändert".
        const auto& listing = image.listing;
        error = path + ": " + (listing.size() >= 2 ? listing[listing.size() - 2].toStdString() : "nicht lesbar");
        return std::nullopt;
    }
    FlashImage flash;
    std::copy_n(image.FlashImage.begin(), flash.size(), flash.begin());
    return flash;
}

RunResult RunProgram(const RunSetup& setup, const FlashImage& program, const RunHooks& hooks)
{
    const auto started = std::chrono::steady_clock::now();
    RunResult result = Run(setup, program, hooks).go();
    result.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return result;
}

RunResult RunFile(const RunSetup& setup, const std::string& path, const RunHooks& hooks)
{
    std::string error;
    const auto program = LoadProgram(path, error);
    if (!program) {
        RunResult refused;
        refused.outcome = RunResult::Outcome::Refused;
        refused.refusal = error;
        return refused;
    }
    return RunProgram(setup, *program, hooks);
}

} // namespace korvalin::runner
