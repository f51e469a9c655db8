// The serial monitor under load. Stream: 115200 baud into a pty for a while (60 s unless
// the first argument says otherwise), the monitor window open with time stamps and a raw
// recording; the file must equal what was sent, and the figures are the monitor thread's
// share of one core and the memory. Plotter: a frame with 16 series of 100 000 points, and
// the cost of taking 1 000 lines; "--plot-only" measures the plotter alone.
#include "bench/residentmemory.h"
#include "monitor/monitorwindow.h"
#include "monitor/plotview.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "tests/support/filecontents.h"
#include "tests/support/pty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using namespace korvalin;

namespace {

double cpuSeconds(clockid_t id)
{
    timespec t {};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int stream(double seconds)
{
    test::Pty pty;
    if (!pty.ok()) {
        std::puts("stream: no pty");
        return 1;
    }
    SystemClock clock;
    SystemLineFactory lines;
    PortTable table;
    table.set(3, pty.slavePath());
    Rscom com(clock, lines, table);
    if (!com.portOpen("COM3:115200,N,8,1")) {
        std::printf("stream: %s\n", com.lastOpenError().c_str());
        return 1;
    }
    com.portSetTimeouts(0);
    monitor::MonitorWindow window(com, nullptr);
    window.show();
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.filePath("raw.bin").toStdString());
    window.session().recording.format = monitor::Recording::Format::Raw;
    if (!window.session().recording.start(file, clock.now())) {
        std::puts(window.session().recording.failure().c_str());
        return 1;
    }

    // The far end: 11 520 bytes a second, in slices of 10 ms.
    std::string sent;
    std::atomic<bool> done {false};
    std::thread talker([&] {
        const auto start = std::chrono::steady_clock::now();
        std::size_t total = 0;
        for (int n = 0;;) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (t >= seconds)
                break;
            const auto due = static_cast<std::size_t>(t * 11520.0);
            std::string slice;
            for (; total + slice.size() < due; ++n)
                slice += "t=" + std::to_string(n) + " A0=" + std::to_string((n * 37) % 1024)
                    + " A1=" + std::to_string((n * 101) % 1024) + "\r\n";
            pty.send(slice);
            sent += slice;
            total += slice.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done = true;
    });

    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto wall0 = std::chrono::steady_clock::now();
    long rssPeak = 0;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        rssPeak = std::max(rssPeak, korvalin::bench::ResidentKiB());
        if (done && window.session().receivedBytes() >= sent.size())
            QApplication::quit();
    });
    watch.start();
    // Whatever is still on the way after the far end stopped gets two seconds.
    QTimer::singleShot(static_cast<int>(seconds * 1000) + 2000, [] { QApplication::quit(); });
    QApplication::exec();
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    talker.join();
    window.poll();
    window.session().recording.stop();

    const std::string recorded = test::FileContents(file);
    std::printf("stream: %.0f s at 115200 baud, %zu bytes sent, %llu received, file %s (%zu bytes)\n", wall,
        sent.size(), static_cast<unsigned long long>(window.session().receivedBytes()),
        recorded == sent ? "equal" : "DIFFERS", recorded.size());
    std::printf("stream: monitor thread %.2f s processor time = %.1f %% of one core\n", cpu, 100.0 * cpu / wall);
    std::printf("stream: %zu lines kept, RSS peak %ld KiB\n", window.session().ring.size(), rssPeak);
    return recorded == sent ? 0 : 1;
}

void plotter()
{
    monitor::PlotData data;
    std::string line;
    for (int i = 0; i < 100000; ++i) {
        line.clear();
        for (int k = 0; k < 16; ++k) {
            line += 's';
            line += std::to_string(k);
            line += ':';
            line += std::to_string((i * (k + 3)) % 1024 + k * 50);
            line += ' ';
        }
        data.addLine(line, i * 10.0);
    }
    monitor::PlotView view(data);
    view.resize(1200, 600);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // The first frame also loads the fonts and makes the buffers.
    QElapsedTimer first;
    first.start();
    view.render(&image);
    const double firstFrame = static_cast<double>(first.nsecsElapsed()) / 1e6;
    std::vector<double> frames;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        view.render(&image);
        frames.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    std::printf("plotter: 16 series x %zu points, 1200x600 frame: median %.2f ms, worst %.2f ms (the first: %.2f ms)\n",
        data.series()[0].points.size(), frames[frames.size() / 2], frames.back(), firstFrame);
    // Of which the reduction to pixel columns, the rest being the drawing.
    std::vector<double> reductions;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        for (const auto& s : data.series())
            monitor::PlotColumns(s, false, 0, 1140.0 / 100000, 1140);
        reductions.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(reductions.begin(), reductions.end());
    std::printf(
        "plotter: of which the reduction to pixel columns: median %.2f ms\n", reductions[reductions.size() / 2]);
    // Zoomed in: a tenth of the points in view.
    view.xSpan = 10000;
    QElapsedTimer tz;
    tz.start();
    view.render(&image);
    std::printf("plotter: zoomed to 10 000 samples: %.2f ms\n", static_cast<double>(tz.nsecsElapsed()) / 1e6);

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 1000; ++i)
        data.addLine(
            "s0:1 s1:2 s2:3 s3:4 s4:5 s5:6 s6:7 s7:8 s8:9 s9:10 s10:11 s11:12 s12:13 s13:14 s14:15 s15:16", 1e6 + i);
    std::printf("plotter: 1 000 lines of 16 values taken in %.2f ms (the budget of a second of them)\n",
        static_cast<double>(t.nsecsElapsed()) / 1e6);
}

// The stream view's ring at its limit: the newest million lines kept, the oldest dropped and
// counted, and what they cost in memory.
void ring()
{
    const long before = korvalin::bench::ResidentKiB();
    monitor::LineRing lines;
    constexpr int Pushed = 1'200'000;
    for (int i = 0; i < Pushed; ++i)
        lines.push({i * 1.0, 1.0, monitor::Direction::Received, "t=" + std::to_string(i) + " A0=512 A1=300\r\n"});
    const long grown = korvalin::bench::ResidentKiB() - before;
    std::printf(
        "ring: %d lines of about 25 bytes pushed: %zu kept, %llu dropped, %ld KiB resident (%.0f bytes a line)\n",
        Pushed, lines.size(), static_cast<unsigned long long>(lines.dropped()), grown,
        1024.0 * static_cast<double>(grown) / static_cast<double>(lines.size()));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool plotOnly = argc > 1 && std::string(argv[1]) == "--plot-only";
    const double seconds = argc > 1 && !plotOnly ? std::atof(argv[1]) : 60.0;
    plotter();
    if (plotOnly)
        return 0;
    ring();
    return stream(seconds);
}
