// The Terminal's receive path under long input: a minute of a continuous stream at 115200
// baud, the fastest rate offered, the memory and tick times over an hour at 9600 baud, and
// what a tick of the receive poll costs per received byte with full memos and with 100 000 lines in
// each. Time on the line is the test clock's; the figures are processor time.
#include "bench/residentmemory.h"
#include "isp/cyclegate.h"
#include "serial/rscom.h"
#include "terminal/terminallogic.h"
#include "terminal/terminalpanel.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <time.h>

using namespace korvalin;

namespace {

// A kit that never stops talking: 8N1 at 9600 baud is 0.96 bytes per millisecond of the
// test clock. The firmware prints measurement lines ending in CR LF.
class Talker final : public LineFactory {
public:
    explicit Talker(TestClock& clock)
        : clock_(clock)
    {
        for (int i = 0; text_.size() < 65536; ++i)
            text_ += "t=" + std::to_string(i * 100) + " A0=" + std::to_string((i * 37) % 1024)
                + " A1=" + std::to_string((i * 101) % 1024) + "\r\n";
    }

    std::unique_ptr<SerialLine> openLine(const std::string&, std::string&) override
    {
        return std::make_unique<Line>(*this);
    }

    double bytesPerMs = 0.96;
    // Filling: everything arrives at once, but never shows as more than this waiting, so
    // that no flood purge cuts it.
    int pendingCap = 1 << 30;
    std::uint64_t consumed = 0;
    std::uint64_t purged = 0;

private:
    std::uint64_t arrived() const { return static_cast<std::uint64_t>(std::floor(clock_.now() * bytesPerMs)); }

    class Line final : public SerialLine {
    public:
        explicit Line(Talker& t)
            : t_(t)
        {
        }
        bool configure(const LineSettings&) override { return true; }
        bool setTimeouts(int constantMs) override
        {
            timeout_ = constantMs;
            return true;
        }
        bool writeByte(std::uint8_t) override { return true; }
        int readByte() override
        {
            if (t_.arrived() > t_.consumed)
                return static_cast<unsigned char>(t_.text_[t_.consumed++ % t_.text_.size()]);
            t_.clock_.advance(timeout_ + 1);
            return -1;
        }
        bool purge() override
        {
            t_.purged += t_.arrived() - t_.consumed;
            t_.consumed = t_.arrived();
            return true;
        }
        int pendingInput() override
        {
            return static_cast<int>(std::min<std::uint64_t>(t_.arrived() - t_.consumed, t_.pendingCap));
        }
        bool setDtr(bool) override { return true; }
        bool setRts(bool) override { return true; }
        bool setBreak(bool) override { return true; }
        bool cts() override { return false; }

    private:
        Talker& t_;
        int timeout_ = 300;
    };

    TestClock& clock_;
    std::string text_;
};

double heapMiB()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Processor time of this thread: the machine is shared, wall time would measure the others.
double cpuMicros()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The Terminal tab as the window has it, shown, on a port that the kit talks into.
struct Rig {
    explicit Rig(std::size_t maxLines)
        : panel(com, gate, nullptr, maxLines)
    {
        panel.show();
        panel.portNumber = [] { return 2; };
        panel.speedBox->setCurrentIndex(5); // 9600: opens the port, 3 ms read time-out
        panel.clearMemos();
        QApplication::processEvents();
    }
    // One tick of the receive poll after 100 ms of input; its processor time in microseconds.
    double tick()
    {
        clock.advance(100);
        const double t0 = cpuMicros();
        panel.receive();
        return cpuMicros() - t0;
    }
    // Brings both memos to `lines` lines in large steps.
    void fill(std::size_t lines)
    {
        kit.pendingCap = 400;
        while (panel.receiver().binIn.size() < lines || panel.receiver().textIn.size() < lines) {
            clock.advance(20000);
            panel.receive();
        }
        kit.consumed = static_cast<std::uint64_t>(std::floor(clock.now() * kit.bytesPerMs));
        kit.pendingCap = 1 << 30;
        QApplication::processEvents();
    }

    TestClock clock;
    Talker kit {clock};
    Rscom com {clock, kit};
    CycleGate gate;
    TerminalPanel panel;
};

// Cost per received byte over ten simulated minutes, and the longest tick there can be:
// FloodLimit bytes waiting (one more and the backlog is dropped).
void costPerByte(Rig& rig)
{
    const auto before = rig.kit.consumed;
    double total = 0, longest = 0;
    for (int i = 0; i < 6000; ++i) {
        const double us = rig.tick();
        total += us;
        longest = std::max(longest, us);
    }
    const auto bytes = static_cast<double>(rig.kit.consumed - before);
    std::printf("  tick of 96 bytes: %.1f us on average, %.1f us at most; %.2f us per byte\n", total / 6000, longest,
        total / bytes);
    rig.kit.consumed = static_cast<std::uint64_t>(std::floor((rig.clock.now() + 100) * rig.kit.bytesPerMs))
        - TerminalReceiver::FloodLimit;
    std::printf("  tick with %d bytes waiting: %.1f us\n", TerminalReceiver::FloodLimit, rig.tick());
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Terminal receive path (%s build), times in processor microseconds\n\n",
#ifdef NDEBUG
        "release"
#else
        "debug"
#endif
    );

    {
        // 8N1 at 115200 baud: 11.52 bytes per millisecond, about 1152 for every tick.
        std::printf("One minute of a continuous 115200-baud stream (a tick every 100 ms, each followed by the "
                    "repaint):\n");
        Rig rig(TerminalReceiver::MaxLines);
        rig.kit.bytesPerMs = 11.52;
        rig.kit.consumed = static_cast<std::uint64_t>(std::floor(rig.clock.now() * rig.kit.bytesPerMs));
        const auto start = rig.kit.consumed;
        double tickSum = 0, tickMax = 0, paintSum = 0, paintMax = 0;
        for (int i = 0; i < 600; ++i) {
            const double us = rig.tick();
            const double p0 = cpuMicros();
            QApplication::processEvents();
            const double paint = cpuMicros() - p0;
            tickSum += us;
            tickMax = std::max(tickMax, us);
            paintSum += paint;
            paintMax = std::max(paintMax, paint);
        }
        const auto arrived = static_cast<std::uint64_t>(std::floor(rig.clock.now() * rig.kit.bytesPerMs)) - start;
        const auto shown = rig.kit.consumed - start;
        std::printf("  bytes arrived %llu, shown %llu, dropped %llu (%llu still on the line)\n",
            static_cast<unsigned long long>(arrived), static_cast<unsigned long long>(shown),
            static_cast<unsigned long long>(rig.kit.purged), static_cast<unsigned long long>(arrived - shown));
        std::printf("  tick %.2f ms on average, %.2f ms at most; repaint %.2f ms on average, %.2f ms at most\n\n",
            tickSum / 600 / 1000, tickMax / 1000, paintSum / 600 / 1000, paintMax / 1000);
    }
    {
        std::printf("One hour of 9600-baud input (a tick every 100 ms, each followed by the repaint),\n"
                    "history bound %zu lines per memo:\n",
            TerminalReceiver::MaxLines);
        const long rss0 = korvalin::bench::ResidentKiB();
        const double heap0 = heapMiB();
        Rig rig(TerminalReceiver::MaxLines);
        std::printf("%8s %10s %10s %10s %9s %9s %10s %10s %10s\n", "minute", "bytes", "bin lines", "text lines",
            "RSS MiB", "heap MiB", "tick avg", "tick max", "paint avg");
        double tickSum = 0, tickMax = 0, paintSum = 0;
        int ticks = 0;
        for (int minute = 1; minute <= 60; ++minute) {
            for (int i = 0; i < 600; ++i) {
                const double us = rig.tick();
                const double p0 = cpuMicros();
                QApplication::processEvents();
                paintSum += cpuMicros() - p0;
                tickSum += us;
                tickMax = std::max(tickMax, us);
                ++ticks;
            }
            if (minute % 10 == 0 || minute == 1) {
                const auto& r = rig.panel.receiver();
                std::printf("%8d %10llu %10zu %10zu %9.1f %9.1f %10.1f %10.1f %10.1f\n", minute,
                    static_cast<unsigned long long>(rig.kit.consumed), r.binIn.size(), r.textIn.size(),
                    static_cast<double>(korvalin::bench::ResidentKiB()) / 1024.0, heapMiB() - heap0, tickSum / ticks,
                    tickMax, paintSum / ticks);
                tickSum = tickMax = paintSum = 0;
                ticks = 0;
            }
        }
        std::printf("RSS growth over the hour %.1f MiB (heap columns: growth since the start); "
                    "bytes purged as flood: %llu\n\n",
            static_cast<double>(korvalin::bench::ResidentKiB() - rss0) / 1024.0,
            static_cast<unsigned long long>(rig.kit.purged));
        std::printf("Cost per received byte with the memos full (%zu lines each):\n", TerminalReceiver::MaxLines);
        costPerByte(rig);
    }
    {
        const double heap0 = heapMiB();
        Rig rig(100000);
        rig.fill(100000);
        std::printf("\nCost per received byte with 100 000 lines already in each memo (bound raised to "
                    "100 000; heap %.1f MiB):\n",
            heapMiB() - heap0);
        costPerByte(rig);
    }
    {
        TerminalReceiver rules(100000);
        while (rules.binIn.size() < 100000 || rules.textIn.size() < 100000)
            rules.take(static_cast<std::uint8_t>(rules.binIn.size() % 2 ? 13 : 'x'));
        const int n = 2'000'000;
        const double t0 = cpuMicros();
        for (int i = 0; i < n; ++i)
            rules.take(static_cast<std::uint8_t>(i * 7));
        std::printf("\nThe line rules alone, 100 000 lines each: %.3f us per byte\n", (cpuMicros() - t0) / n);
    }
    return 0;
}
