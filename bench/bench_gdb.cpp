// The debugger's cost and speed: the engine with 8 breakpoints and 4 watchpoints set (none
// hit) against the engine alone, single steps per second over loopback (a scripted client
// and real avr-gdb), the time from "c" to the stop reply of a breakpoint 1 ms of chip time
// later on the kit running in real time, avr-gdb's next over _delay_ms(100), a flood of
// watchpoints, and the memory a client that never reads its replies costs.

#include "gdbserver/gdbtransport.h"
#include "serial/clock.h"
#include "station/kitticker.h"
#include "tests/support/avrprogram.h"
#include "tests/support/kitbench.h"
#include "virtualkit/gdbtarget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;

namespace {

// Returns the CPU time used so far by the whole process, in seconds, so that time spent waiting is
// not counted; for example tv_sec 2 and tv_nsec 500000000 give 2.5.
double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The measured part alone, for an instruction count under callgrind:
//     valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredRun*'
//         bench/bench_gdb --engine cpu_softfloat attached
__attribute__((noinline)) void measuredRun(avr::Attiny85& chip, avr::Picos until)
{
    // Kept out of line so that it exists under its own name and callgrind's --toggle-collect can
    // count only the instructions of this run.
    chip.runUntil(until);
}

// Engine cycles per CPU second over `cycles`, with or without the debugger's points.
double engineSpeed(const char* program, bool debug, avr::Cycle cycles)
{
    // A program that fails to load gives a speed of 0 rather than stopping the bench.
    test::AvrProgram p(QString::fromLatin1(program));
    if (!p.ok())
        return 0;
    p.chip.powerOn();
    // Runs the chip for 70 ms of chip time before measuring, so the timed part starts from a
    // program that is already running.
    p.chip.runUntil(avr::ms(70));
    avr::Core& core = p.chip.core();
    if (debug) {
        // Breakpoints in erased flash past the program, watchpoints on SRAM it never uses.
        for (int w = 0; w < 8; ++w)
            core.setBreakpoint(static_cast<std::uint16_t>(0xF00 + 16 * w), true);
        for (int a = 0; a < 4; ++a)
            core.setWatch(static_cast<std::uint16_t>(0x1A0 + a), avr::Core::WatchRead | avr::Core::WatchWrite);
        // Resumes the core after the points are set, so the timed run is not cut short at its
        // start.
        core.resume();
    }
    const avr::Cycle c0 = core.cycles();
    const double t0 = cpuSeconds();
    // The target time is the time of the cycle `cycles` past the current one, so each run covers
    // the same number of cycles whatever clock the chip is set to.
    measuredRun(p.chip, core.timeOfCycle(c0 + cycles));
    const double t = cpuSeconds() - t0;
    // Hitting a point would end the run early and measure the debugger's stop rather than the
    // check of its points.
    if (core.debugStop().kind != avr::Core::DebugStop::None)
        std::printf("  (a point was hit: the figure is void)\n");
    // Divides the cycles actually run by the CPU seconds they took; for example 40,000,000 cycles
    // in 0.8 s give 50 Mcycles/s.
    return static_cast<double>(core.cycles() - c0) / t;
}

// A blocking client on its own thread, as gdb is another process.
struct Client {
    // Set to -1 when the connection fails.
    int fd = -1;
    // Connects to the loopback address at `port`. TCP_NODELAY sends each small packet at once
    // instead of holding it back, which keeps round-trip timings from being padded by the sender's
    // delay.
    explicit Client(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            fd = -1;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Frames the payload with gdb::Frame and writes the whole frame with a single write call.
    void send(const std::string& payload)
    {
        const std::string f = gdb::Frame(payload);
        (void)!::write(fd, f.data(), f.size());
    }
    // The next reply's payload (acks skipped).
    std::string reply()
    {
        // Scans for a full frame: a '$', a '#' after it and two checksum characters. For "$OK#xx"
        // the size is 6, start is 0 and end is 3, and 5 < 6, so "OK" is returned and all 6
        // characters are removed. Anything before the '$', such as '+' acks, goes with it.
        for (;;) {
            const auto start = buffer.find('$');
            if (start != std::string::npos) {
                const auto end = buffer.find('#', start);
                if (end != std::string::npos && end + 2 < buffer.size()) {
                    std::string payload = buffer.substr(start + 1, end - start - 1);
                    buffer.erase(0, end + 3);
                    return payload;
                }
            }
            char chunk[4096];
            const auto n = ::read(fd, chunk, sizeof chunk);
            // Returns an empty payload when the peer has closed the connection or the read fails.
            if (n <= 0)
                return {};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Holds bytes already read but not yet returned, so that a read that brings in more than one
    // frame loses none of them.
    std::string buffer;
    // One round trip: the call blocks until the next reply arrives.
    std::string ask(const std::string& payload)
    {
        send(payload);
        return reply();
    }
};

// Runs the event loop, waiting for events as the program's does, until `done` is set by
// another thread.
void serveUntil(const std::atomic<bool>& done)
{
    // A store to `done` from another thread posts no event, so WaitForMoreEvents could block
    // indefinitely. The 10 ms timer wakes the loop at least that often, so `done` is checked
    // again.
    QTimer look;
    look.start(10);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Builds the kit in dependency order: flash file, kit, chip on the kit's pins, debug target,
// server. The members are destroyed in reverse, so the server goes before the target it uses.
struct Kit {
    QTemporaryDir dir;
    std::unique_ptr<VirtualKit> kit;
    std::unique_ptr<VirtualChip> chip;
    std::unique_ptr<KitGdbTarget> target;
    std::unique_ptr<GdbServer> server;
    Kit(Clock& clock, const char* program)
    {
        // The flash image must be in `dir` before the chip is created, because the chip is given
        // that directory.
        test::WriteFlashFile(dir.path().toStdString(), test::AvrHex(program));
        kit = std::make_unique<VirtualKit>(clock);
        chip = std::make_unique<VirtualChip>(dir.path().toStdString(), kit->pins());
        kit->attach(chip.get());
        target = std::make_unique<KitGdbTarget>(*kit, DebugPort(*chip));
        server = std::make_unique<GdbServer>(*target);
        // The port is read back through port(), because it is not fixed here.
        server->start(0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--engine") {
        // Reports nothing and exits. This mode only runs the measured part for the callgrind
        // command above, with the points set when the third argument is "attached".
        engineSpeed(argv[2], std::string(argv[3]) == "attached", 10'000'000);
        return 0;
    }

    std::printf("Engine with the debugger's points set, none hit (CPU time, best of 5)\n");
    for (const char* program : {"cpu_loop", "cpu_softfloat"}) {
        double plain = 0, debug = 0;
        // Plain and debug runs alternate within each round. The best of each is kept, because a
        // run can only be slowed by outside load.
        for (int round = 0; round < 5; ++round) {
            plain = std::max(plain, engineSpeed(program, false, 40'000'000));
            debug = std::max(debug, engineSpeed(program, true, 40'000'000));
        }
        std::printf("  %-14s detached %6.1f Mcycles/s, 8 bp + 4 wp %6.1f Mcycles/s: %5.1f %%\n", program, plain / 1e6,
            debug / 1e6, 100.0 * debug / plain);
    }

    {
        TestClock clock;
        Kit k(clock, "gdbdemo/counter");
        // Lets the chip run before the client connects, so that stepping starts inside the running
        // program.
        clock.advance(100);
        k.kit->catchUp();
        std::atomic<bool> done = false;
        double perSecond = 0;
        std::thread client([&] {
            Client c(k.server->port());
            // No-ack mode means each "s" costs one request and one reply, with no '+' exchanged in
            // either direction.
            c.ask("QStartNoAckMode");
            constexpr int Steps = 20000;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < Steps; ++i)
                c.ask("s");
            const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
            // For example, 20,000 steps in 0.5 s give 40,000 steps/s.
            perSecond = Steps / t.count();
            // Detaches before `done` is set, so the server handles the detach while its loop is
            // still being served.
            c.ask("D");
            done = true;
        });
        serveUntil(done);
        client.join();
        std::printf("Single steps over loopback, scripted client (no-ack): %.0f steps/s\n", perSecond);
    }

    {
        // avr-gdb's own stepi, which also reads registers and memory after every step.
        TestClock clock;
        Kit k(clock, "gdbdemo/counter");
        clock.advance(100);
        k.kit->catchUp();
        constexpr int Steps = 3000;
        QProcess gdb;
        gdb.start(QStringLiteral("avr-gdb"),
            {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                QStringLiteral("target remote :%1").arg(k.server->port()), QStringLiteral("-ex"),
                QStringLiteral("stepi 10"), QStringLiteral("-ex"), QStringLiteral("stepi %1").arg(Steps),
                QStringLiteral(KORVALIN_AVR_BUILD_DIR "/gdbdemo/counter.elf")});
        QElapsedTimer t;
        bool timing = false;
        double seconds = 0;
        // waitForStarted(0) keeps the loop running while gdb is still starting and its state is
        // not yet Running.
        while (gdb.state() != QProcess::NotRunning || gdb.waitForStarted(0)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Timed from the first step after the connection's set-up.
            if (!timing && k.chip->mcu().core().instructions() > 0 && k.server->clientConnected()) {
                timing = true;
                t.start();
            }
            if (gdb.state() == QProcess::NotRunning)
                break;
        }
        // Counts from the first instruction seen with a client connected until gdb exits.
        seconds = t.elapsed() / 1000.0;
        std::printf("Single steps with avr-gdb's stepi: %.0f steps/s (%d steps in %.2f s, gdb's start included)\n",
            Steps / seconds, Steps, seconds);
    }

    {
        // The kit in real time: from "c" at the breakpoint of step_count to the stop reply of
        // its next hit, one round of the program's 1 ms loop later.
        SystemClock clock;
        Kit k(clock, "gdbdemo/counter");
        // The ticker drives the kit against the system clock, so the chip runs in real time while
        // the client waits.
        StartKitTicker(*k.kit, k.server.get());
        std::atomic<bool> done = false;
        std::vector<double> latencies;
        double chipMs = 0;
        std::thread client([&] {
            Client c(k.server->port());
            c.ask("QStartNoAckMode");
            // Z1 sets a hardware breakpoint at address 0x68, with kind 2.
            c.ask("Z1,68,2"); // step_count in counter.elf
            // The first continue runs to the first hit. Each timed round then measures the time
            // from one hit to the next.
            c.ask("c");
            for (int i = 0; i < 50; ++i) {
                const double before = k.chip->mcu().now() / 1e9;
                const auto t0 = std::chrono::steady_clock::now();
                c.send("c");
                c.reply();
                const std::chrono::duration<double, std::milli> t = std::chrono::steady_clock::now() - t0;
                // Only the last round's chip time is kept for the report.
                chipMs = k.chip->mcu().now() / 1e9 - before;
                latencies.push_back(t.count());
            }
            c.ask("D");
            done = true;
        });
        serveUntil(done);
        client.join();
        std::sort(latencies.begin(), latencies.end());
        // With 50 samples, the median is element 25, the 90th percentile is element 45 and the
        // worst is element 49.
        std::printf("From c to the stop reply of a breakpoint %.2f ms of chip time later (wall clock):\n"
                    "  median %.2f ms, 90th percentile %.2f ms, worst %.2f ms\n",
            chipMs, latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.back());
    }
    {
        // next over _delay_ms(100) with avr-gdb: a session with it against the same without.
        auto session = [](bool overTheDelay) {
            TestClock clock;
            Kit k(clock, "gdbdemo/isr");
            clock.advance(100);
            k.kit->catchUp();
            QStringList args {QStringLiteral("-batch"), QStringLiteral("-nx")};
            QStringList commands {QStringLiteral("target remote :%1").arg(k.server->port()),
                QStringLiteral("break isr.c:22"), QStringLiteral("continue"), QStringLiteral("next")};
            // The second next steps over the delay. Subtracting the session without it leaves the
            // cost of that one next.
            if (overTheDelay)
                commands << QStringLiteral("next");
            commands << QStringLiteral("detach");
            for (const QString& command : commands)
                args << QStringLiteral("-ex") << command;
            args << QStringLiteral(KORVALIN_AVR_BUILD_DIR "/gdbdemo/isr.elf");
            QProcess gdb;
            QElapsedTimer t;
            t.start();
            gdb.start(QStringLiteral("avr-gdb"), args);
            while (gdb.state() != QProcess::NotRunning || gdb.waitForStarted(0)) {
                // The test clock moves only while the target is running, so chip time passes in
                // steps of 1.0 only when gdb has let the chip go.
                if (k.server->session().running()) {
                    clock.advance(1.0);
                    k.kit->catchUp();
                }
                // While the chip runs, events are handled without waiting so the clock keeps
                // moving. Otherwise the loop waits up to 5 ms for gdb.
                QCoreApplication::processEvents(QEventLoop::AllEvents, k.server->session().running() ? 0 : 5);
                if (gdb.state() == QProcess::NotRunning)
                    break;
            }
            return t.elapsed() / 1000.0;
        };
        // Starts both at 1e9 so that the first session's time always replaces them.
        double with = 1e9, without = 1e9;
        for (int round = 0; round < 3; ++round) {
            with = std::min(with, session(true));
            without = std::min(without, session(false));
        }
        std::printf("avr-gdb's next over _delay_ms(100) at 1 MHz: %.3f s (gdb's session with it %.2f s, without it "
                    "%.2f s, best of 3)\n",
            with - without, with, without);
    }

    {
        // Watchpoints set by a script: 10,000 of one and 10,000 distinct ones (taken up to
        // the bound, refused beyond), over loopback without acks.
        TestClock clock;
        Kit k(clock, "gdbdemo/counter");
        std::atomic<bool> done = false;
        double same = 0, distinct = 0, plain = 0;
        int refused = 0;
        std::thread client([&] {
            Client c(k.server->port());
            c.ask("QStartNoAckMode");
            auto t0 = std::chrono::steady_clock::now();
            // The qAttached round trips are a baseline for the cost of a bare packet.
            for (int i = 0; i < 10000; ++i)
                c.ask("qAttached");
            plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 10000; ++i)
                c.ask("Z2,800060,2");
            same = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 10000; ++i) {
                char packet[32];
                // The type cycles through Z2, Z3 and Z4. The address advances every three packets
                // and wraps after 512 addresses, which is 1536 packets, and the length then rises
                // by one. For example, i = 1537 gives "Z3,800060,2". Below 10,000 packets no
                // triple repeats.
                std::snprintf(
                    packet, sizeof packet, "Z%d,%x,%x", 2 + i % 3, 0x800060 + i / 3 % 0x200, 1 + i / 1536 % 8);
                // Any reply other than "OK" counts as refused.
                refused += c.ask(packet) != "OK";
            }
            distinct = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            c.ask("D");
            done = true;
        });
        serveUntil(done);
        client.join();
        std::printf("10,000 Z2 packets of one watchpoint: %.3f s; 10,000 distinct ones: %.3f s (%d refused past "
                    "the bound); 10,000 round trips of qAttached: %.3f s\n",
            same, distinct, refused, plain);
    }

    {
        // A client sending 100,000 m requests of the whole data space without reading a reply:
        // the process's resident memory before, while it is stuck and after it left.
        auto residentMiB = [] {
            std::ifstream statm("/proc/self/statm");
            long pages = 0, resident = 0;
            // The second field of statm is the number of resident pages. For example, 25,600 pages
            // of 4096 bytes are 100 MiB.
            statm >> pages >> resident;
            return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
        };
        TestClock clock;
        Kit k(clock, "gdbdemo/counter");
        const double before = residentMiB();
        std::atomic<bool> sent = false;
        // Created on this thread, so that the thread below can share its fd and the shutdown below
        // can reach it.
        Client c(k.server->port());
        std::thread client([&] {
            c.send("QStartNoAckMode");
            std::string requests;
            for (int i = 0; i < 100000; ++i)
                requests += gdb::Frame("m800000,260");
            std::size_t at = 0;
            while (at < requests.size()) {
                // Writes until every frame is out, resuming after partial writes. The call blocks
                // once the socket buffers are full.
                const auto n = ::write(c.fd, requests.data() + at, requests.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            sent = true;
        });
        QElapsedTimer t;
        t.start();
        qint64 mostQueued = 0;
        // Serves the server for 2 s of wall time while recording the largest queue of replies it
        // has built up.
        while (t.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            mostQueued = std::max(mostQueued, k.server->queuedReplyBytes());
        }
        const double stuck = residentMiB();
        ::shutdown(c.fd, SHUT_RDWR); // the client goes; its blocked write returns
        // Joining is only possible after the shutdown, because otherwise the thread would stay
        // blocked in write.
        client.join();
        // Gives the server up to 100 rounds of 5 ms to notice the disconnect before memory is read
        // again.
        for (int i = 0; i < 100 && k.server->clientConnected(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::printf("A client that never reads: %.0f MiB resident before, %.0f MiB while it sends (replies queued at "
                    "most %lld KiB), %.0f MiB after it left\n",
            before, stuck, static_cast<long long>(mostQueued / 1024), residentMiB());
    }
    // Exits with 0 in every case, since this bench only prints figures.
    return 0;
}
