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
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;
using namespace korvalin::runner;

namespace {

double WallMs(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The best of a few tries: what the code costs, not what the other helpers on the machine do.
double BestMs(int tries, const std::function<void()>& f)
{
    double best = 1e300;
    for (int i = 0; i < tries; ++i)
        best = std::min(best, WallMs(f));
    return best;
}

void Report(const char* what, double ms, double chipMs, double goalMs)
{
    std::printf("%-52s %8.1f ms  %7.0fx real time  goal < %.0f ms: %s\n", what, ms, chipMs / ms, goalMs,
        ms < goalMs ? "ok" : "MISSED");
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
    const double hallo10 = BestMs(5, [&] { RunFile(setup, hallo, hooks); });
    Report("hallo.hex, 10 s with output", hallo10, setup.timeMs, 50);
    std::printf("    %zu bytes received in all tries\n", bytes);

    RunSetup eight = setup;
    eight.fuses = {0xE2, 0xD6, 0xFE};
    const double busy10 = BestMs(3, [&] { RunFile(eight, busy, {}); });
    Report("busy loop at 8 MHz, 10 s", busy10, eight.timeMs, 10'000.0 / 30);

    // A class: 30 programs, half of them greet and half blink, against one scenario.
    const ScenarioParse task = ParseScenario("warte auf \"Hallo\" bis 1 s\n"
                                             "erwarte PB0 Periode 500 ms ± 2 % von 0.1 s bis 2 s\n"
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
    const double batch = BestMs(3, [&] { results = RunBatch(scenario, files, cores, {}); });
    std::printf("%-52s %8.1f ms  on %d cores  goal < 3000 ms: %s\n", "30 programs x 2 s with a scenario", batch, cores,
        batch < 3000 ? "ok" : "MISSED");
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
    std::printf("%-52s %8.1f MiB  goal < 30 MiB: %s\n", "peak memory of korvalin-run hallo.hex --time 10", mib,
        mib < 30 ? "ok" : "MISSED");
    return 0;
}
