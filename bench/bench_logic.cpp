// The logic analyzer's costs: what recording every wire adds to the chip's running under a
// Timer1 PWM from the 64 MHz PLL on four pins (two million edges per second of chip time),
// one frame of the view over ten million edges at every zoom, writing those ten million
// edges as VCD, and the memory a full ring takes against its bound. Chip runs on the test
// clock, so that only computing takes time; CPU time of this process, not wall time.

#include "app/logicwindow.h"
#include "bench/residentmemory.h"
#include "logicanalyzer/recorder.h"
#include "logicanalyzer/vcd.h"
#include "tests/support/kitbench.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

using namespace korvalin;
using logic::Picos;

namespace {

constexpr Picos Us = 1'000'000;
constexpr Picos Ms = 1'000 * Us;

double cpuMs(const auto& work)
{
    timespec a {}, b {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CPU ms to run the PLL program for `ms` of chip time, recording or not; edges recorded.
double chipRun(bool recording, double ms, std::size_t& edges)
{
    QTemporaryDir dir;
    if (!test::WriteFlashFile(dir.path().toStdString(), test::AvrHex("tests/logic_pll_pwm")))
        std::exit((std::fprintf(stderr, "logic_pll_pwm.hex is missing\n"), 1));
    test::KitBench bench(dir.path().toStdString());
    logic::Recorder& recorder = bench.station.recorder();
    bench.clock.advance(100); // start-up and the PLL's lock
    bench.kit.catchUp();
    if (recording)
        recorder.start();
    const double cpu = cpuMs([&] {
        // In slices, as the window's ticker runs it and reads the capture.
        for (double t = 0; t < ms; t += 10) {
            bench.clock.advance(10);
            bench.kit.catchUp();
            recorder.poll();
        }
    });
    recorder.stop();
    edges = recorder.capture().size() + recorder.capture().dropped();
    return cpu;
}

// Ten million edges: PB0 toggling every 1 us (10 s), with a one-cycle pulse on PB3.
logic::Capture& bigCapture()
{
    static logic::Capture c(std::size_t {100} << 20);
    if (c.empty()) {
        c.start(0, 0x20);
        bool high = false;
        for (Picos t = Us; t <= 10'000 * Ms; t += Us) {
            high = !high;
            c.edge(0, high, t, true);
            if (t == 5'000 * Ms)
                c.edge(3, true, t + 125'000, true), c.edge(3, false, t + 250'000, true);
        }
        c.stop(10'000 * Ms);
    }
    return c;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // `bench_logic chip` measures the chip alone (for perf).
    const bool chipOnly = argc > 1 && std::string_view(argv[1]) == "chip";
    // 1. The chip's speed with and without recording: 200 ms runs in pairs, taken in turns
    // first, so that this machine's drifting speed falls on both halves of a pair alike; the
    // overhead is the median of the pairs' ratios.
    {
        std::vector<double> off, on, ratios;
        std::size_t edges = 0;
        for (int i = 0; i < 11; ++i) {
            const bool onFirst = i % 2 == 1;
            const double first = chipRun(onFirst, 200, edges);
            const double second = chipRun(!onFirst, 200, edges);
            off.push_back(onFirst ? second : first);
            on.push_back(onFirst ? first : second);
            ratios.push_back(on.back() / off.back());
        }
        std::printf("chip, Timer1 PLL PWM on 4 pins, 200 ms of chip time: %.1f ms CPU without recording, %.1f ms "
                    "with (%zu edges): %+.1f %% (pairs %+.1f %% to %+.1f %%)\n",
            median(off), median(on), edges, (median(ratios) - 1) * 100,
            (*std::min_element(ratios.begin(), ratios.end()) - 1) * 100,
            (*std::max_element(ratios.begin(), ratios.end()) - 1) * 100);
    }
    if (chipOnly)
        return 0;

    // 2. One frame of the view over ten million edges, at zooms from 1 us to the whole 10 s.
    {
        auto& c = bigCapture();
        std::printf("capture: %zu edges, %.1f MiB of %.1f MiB\n", c.size(), c.memoryBytes() / 1048576.0,
            c.maxBytes() / 1048576.0);
        LogicView view;
        view.resize(1000, 300);
        view.setCapture(&c);
        QImage image(view.size(), QImage::Format_RGB32);
        // The process's first text pays once for Qt's font set-up, in any window; the view's
        // first frame then fills its own caches.
        {
            QPainter painter(&image);
            std::printf("first text of the process (Qt's fonts): %.2f ms\n",
                cpuMs([&] { painter.drawText(10, 20, QStringLiteral("1 µs")); }));
        }
        view.setView(0, 10'000 * Ms);
        std::printf("first frame of the view: %.2f ms\n", cpuMs([&] { view.render(&image); }));
        for (const Picos span : {Us, 100 * Us, 10 * Ms, Ms * 1000, 10'000 * Ms}) {
            std::vector<double> frames;
            for (int i = 0; i < 20; ++i) {
                // Panning across the capture, so that no frame repeats the last one.
                view.setView(static_cast<Picos>(i) * (10'000 * Ms - span) / 20, span);
                frames.push_back(cpuMs([&] { view.render(&image); }));
            }
            std::printf("frame over 10 M edges, view %s: median %.2f ms, worst %.2f ms\n",
                qPrintable(LogicWindow::timeText(static_cast<double>(span), QLocale::c())), median(frames),
                *std::max_element(frames.begin(), frames.end()));
        }
    }

    // 3. Writing them as VCD.
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("big.vcd")).toStdString();
        std::string error;
        timespec a {}, b {};
        clock_gettime(CLOCK_MONOTONIC, &a);
        const double cpu = cpuMs([&] { error = logic::WriteVcd(bigCapture(), path, std::time(nullptr)); });
        clock_gettime(CLOCK_MONOTONIC, &b);
        std::printf("VCD of 10 M edges: %.0f ms CPU, %.0f ms wall with fsync, %.0f MiB%s\n", cpu,
            (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6, std::filesystem::file_size(path) / 1048576.0,
            error.empty() ? "" : (" FAILED: " + error).c_str());
    }

    // 4. The default ring, filled three times over: what the process holds more.
    {
        const long before = korvalin::bench::ResidentKiB();
        logic::Capture c;
        c.start(0, 0);
        const std::size_t n = 3 * c.capacity();
        for (std::size_t i = 0; i < n; ++i)
            c.edge(0, i % 2 == 0, static_cast<Picos>(i + 1) * 15'625, true);
        const long after = korvalin::bench::ResidentKiB();
        std::printf("default ring: bound %.1f MiB, its own count %.2f MiB, resident growth %.2f MiB, %zu edges kept, "
                    "%llu dropped\n",
            c.maxBytes() / 1048576.0, c.memoryBytes() / 1048576.0, (after - before) / 1024.0, c.size(),
            static_cast<unsigned long long>(c.dropped()));
    }
    return 0;
}
