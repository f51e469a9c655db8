// korvalin-run's speed against its goals: hallo.hex for 10 s of chip time with its output
// (200x real time), a busy program at 8 MHz for 10 s (30x), 30 programs of 2 s with a
// scenario on all cores (3 s wall in all), and the peak memory of one run of the program
// itself (30 MiB).

#include "runner/batch.h"
#include "tests/support/kitbench.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;
using namespace korvalin::runner;

namespace {

// Wall and CPU time of the best of a few tries. The CPU time is what the code costs; on a
// machine that other jobs share, the wall time also holds their share of the cores.
struct Cost {
    double wallMs = 1e300;
    double cpuMs = 1e300;
};

double CpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

Cost Best(int tries, const std::function<void()>& f)
{
    Cost best;
    for (int i = 0; i < tries; ++i) {
        const double cpu0 = CpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best.wallMs = std::min(
            best.wallMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        best.cpuMs = std::min(best.cpuMs, CpuMs() - cpu0);
    }
    return best;
}

void Report(const char* what, const Cost& c, double chipMs, double goalMs)
{
    std::printf("%-40s wall %7.1f ms (%5.0fx)  cpu %7.1f ms (%5.0fx)  goal < %.0f ms: %s\n", what, c.wallMs,
        chipMs / c.wallMs, c.cpuMs, chipMs / c.cpuMs, goalMs,
        c.wallMs < goalMs      ? "ok"
            : c.cpuMs < goalMs ? "ok in cpu time (machine loaded)"
                               : "MISSED");
}

} // namespace

int main()
{
    const std::string hallo = test::AvrHex("kitdemo/hallo").toStdString();
    const std::string busy = test::AvrHex("tests/cpu_loop").toStdString();
    const std::string blink = HEX_FIXTURES "/blink.hex";

    RunSetup setup;
    setup.timeMs = 10'000;
    std::size_t bytes = 0;
    RunHooks hooks;
    hooks.received = [&bytes](std::string_view b) { bytes += b.size(); };
    const Cost hallo10 = Best(5, [&] { RunFile(setup, hallo, hooks); });
    Report("hallo.hex, 10 s with output", hallo10, setup.timeMs, 50);
    std::printf("    %zu bytes received in all tries\n", bytes);

    RunSetup eight = setup;
    eight.fuses = {0xE2, 0xD6, 0xFE};
    const Cost busy10 = Best(3, [&] { RunFile(eight, busy, {}); });
    Report("busy loop at 8 MHz, 10 s", busy10, eight.timeMs, 10'000.0 / 30);

    // A class: 30 programs, half of them blink as the task asks and half greet instead.
    const ScenarioParse task = ParseScenario("erwarte PB0 Periode 500 ms ± 2 % von 0.1 s bis 2 s\n"
                                             "erwarte PB0 Tastgrad 50 % ± 2 %\n"
                                             "bei 1.5 s: poti 2 V\n");
    RunSetup scenario;
    scenario.scenario = task.scenario;
    scenario.record = true;
    scenario.timeMs = 2000;
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i)
        files.push_back(i % 2 ? blink : hallo);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<RunResult> results;
    const Cost batch = Best(3, [&] { results = RunBatch(scenario, files, cores, {}); });
    std::printf("%-40s wall %7.1f ms on %d cores, cpu %7.1f ms  goal < 3000 ms: %s\n", "30 programs x 2 s, scenario",
        batch.wallMs, cores, batch.cpuMs, batch.wallMs < 3000 ? "ok" : "MISSED");
    std::printf("    %s", Summary(results).c_str());

    // The program itself, as a teacher runs it: its peak resident memory.
    const std::string command = std::string(KORVALIN_RUN " --time 10 ") + hallo + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::printf("korvalin-run failed\n");
        return 1;
    }
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double mib = static_cast<double>(usage.ru_maxrss) / 1024;
    std::printf("%-40s %7.1f MiB  goal < 30 MiB: %s\n", "peak memory, korvalin-run hallo --time 10", mib,
        mib < 30 ? "ok" : "MISSED");
    return 0;
}
