// The fuse cycle with the real clock on the virtual kit, against the sum of its waits, and
// how far waitMillis overshoots the short and the long waits of the programmer.

#include "isp/fusecycle.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "tests/support/kitbench.h"
#include "virtualkit/chip.h"
#include "virtualkit/kitmonitor.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace korvalin;

namespace {

// The kit on the given clock, its chip keeping its memory in `dir`, reached on COM9.
struct Kit {
    Kit(Clock& clock, const std::filesystem::path& dir)
        : kit(clock)
        , chip(dir, kit.pins())
        , lines(kit)
        , com(clock, lines, test::kitOnCom9())
    {
        kit.attach(&chip);
        com.portOpen("COM9:9600,N,8,1");
        com.clockStart();
    }
    // `watched`: the kit window is open and reads the chip where the status box changes.
    bool fuseCycle(const FusePreset& p, bool watched = false)
    {
        return FuseCycle(isp, com, p.high, p.low, p.extended, [this, watched](const char*) {
            if (watched)
                monitor.frame();
        });
    }

    VirtualKit kit;
    VirtualChip chip;
    test::KitOnlyLines lines;
    Rscom com;
    Isp isp {com};
    KitMonitor monitor {kit, chip};
};

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main()
{
    const QTemporaryDir temp;
    const std::filesystem::path dir = temp.path().toStdString();

    // The waits of one cycle, counted on the test clock.
    double waits = 0;
    {
        TestClock clock;
        Kit kit(clock, dir);
        clock.recordPauses(true);
        kit.fuseCycle(Fuses8MHz);
        for (const auto& p : clock.pauses())
            waits += p.ms;
    }

    SystemClock clock;
    Kit kit(clock, dir);
    std::vector<double> walls;
    bool allOk = true;
    for (int run = 0; run < 6; ++run) {
        const double t0 = clock.now();
        allOk = kit.fuseCycle(run % 2 ? Fuses1MHz : Fuses8MHz) && allOk;
        walls.push_back(clock.now() - t0);
    }
    const double median = quantile(walls, 0.5);
    std::printf("fuse cycle on the virtual kit, real clock, %zu runs: %s, timing violations %d\n", walls.size(),
        allOk ? "all ok" : "SOME FAILED", kit.chip.violations());
    std::printf("  sum of waits      %9.2f ms\n", waits);
    std::printf("  wall time median  %9.2f ms  (min %.2f, max %.2f)\n", median, quantile(walls, 0), quantile(walls, 1));
    std::printf("  ratio wall/waits  %9.4f  (fastest run %.4f)\n", median / waits, quantile(walls, 0) / waits);
    std::vector<double> watchedWalls;
    for (int run = 0; run < 6; ++run) {
        const double t0 = clock.now();
        allOk = kit.fuseCycle(run % 2 ? Fuses1MHz : Fuses8MHz, true) && allOk;
        watchedWalls.push_back(clock.now() - t0);
    }
    std::printf("  with the kit window reading the chip: ratio %.4f (fastest run %.4f)%s\n",
        quantile(watchedWalls, 0.5) / waits, quantile(watchedWalls, 0) / waits, allOk ? "" : ", SOME FAILED");

    for (const double ms : {0.1, 5.0}) {
        const int n = ms < 1 ? 5000 : 300;
        std::vector<double> over;
        over.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double t0 = clock.clockMillis();
            clock.waitMillis(ms);
            over.push_back(clock.clockMillis() - t0 - ms);
        }
        std::printf("waitMillis(%g), %d calls: overshoot median %.2f us, p99 %.2f us, max %.2f us\n", ms, n,
            quantile(over, 0.5) * 1000, quantile(over, 0.99) * 1000, quantile(over, 1) * 1000);
    }

    return allOk && kit.chip.violations() == 0 ? 0 : 1;
}
