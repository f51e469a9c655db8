// What the "Virtuelles Kit" window costs while it is shown: one frame (reading the kit and
// painting) in ms, the share of one core at its 30 frames a second, and what listening to
// every pin change adds to the chip's own running, with a 3.9 kHz PWM on PB0 as the worst
// ordinary case. On the test clock, so that only computing takes time.
// `bench_kitwindow --picture file.png` also saves the window as the README shows it.

#include "app/kitwindow.h"
#include "isp/cyclegate.h"
#include "serial/clock.h"
#include "tests/kitview/kitviewbench.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace korvalin;

namespace {

double wallMs(const auto& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time to run the chip through `frames` frames of kit time, with or without a watcher.
double chipRunMs(bool watched, int frames)
{
    test::KitViewBench b(QStringLiteral("window_pins"));
    b.run(100);
    b.bench->kit.catchUp();
    b.monitor->setWatching(watched);
    return wallMs([&] {
        for (int i = 0; i < frames; ++i) {
            b.run(KitWindow::FrameMs);
            b.bench->kit.catchUp();
        }
    });
}

} // namespace

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    test::KitViewBench b(QStringLiteral("window_pins"));
    if (!b.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(b.error));
        return 1;
    }
    KitWindow window(b.bench->station);
    window.RefreshTimer->setInterval(1'000'000); // frames come from the loop below
    window.show();
    std::vector<double> frame;
    QPixmap picture;
    for (int i = 0; i < 300; ++i) {
        b.run(KitWindow::FrameMs);
        b.bench->kit.catchUp(); // the chip's own running is measured apart
        frame.push_back(wallMs([&] {
            window.refresh();
            picture = window.grab(); // renders every child as the screen would
        }));
    }
    const QStringList args = QCoreApplication::arguments();
    if (const auto at = args.indexOf(QStringLiteral("--picture")); at > 0 && at + 1 < args.size())
        picture.save(args[at + 1]);
    const double frameMs = median(frame);
    std::printf("frame (read the kit, paint the window): median %.3f ms, max %.3f ms\n", frameMs,
        *std::max_element(frame.begin(), frame.end()));
    std::printf(
        "window at %d frames/s: %.2f %% of one core\n", 1000 / KitWindow::FrameMs, 100 * frameMs / KitWindow::FrameMs);

    constexpr int Frames = 300; // 10 s of kit time
    const double quiet = chipRunMs(false, Frames);
    const double watched = chipRunMs(true, Frames);
    std::printf("chip with a 3.9 kHz PWM, 10 s of kit time: %.1f ms unwatched, %.1f ms watched "
                "(+%.2f %% of one core)\n",
        quiet, watched, 100 * (watched - quiet) / (Frames * KitWindow::FrameMs));
    return 0;
}
