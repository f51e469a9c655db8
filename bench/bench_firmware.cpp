// The kit firmware (avr/kitfirmware) running in the virtual kit's chip, with the real clock,
// against what the line itself allows: every byte 10 bits at 9600 baud, plus the fixed waits
// of the exchange. Then the cost of the kit on the test clock, where only computing takes
// time; how long a kit that does not answer blocks the window; a stand-in firmware on a pty
// that leaves replies out; and the CPU the idle window spends keeping the chip running in
// real time.

#include "firmware/monitorlink.h"
#include "firmware/paintbox.h"
#include "firmware/scopetab.h"
#include "serial/systemlines.h"
#include "station/kitticker.h"
#include "tests/support/kitbench.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;
using namespace korvalin::test;

namespace {

struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
    double median() const
    {
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// The kit on COM9 with a program in its chip's flash (the kit firmware unless told), its
// fuses as given, powered up with the clock.
template<class ClockType> struct Setup {
    explicit Setup(const QString& program = AvrHex("kitfirmware/kitfirmware"), std::uint8_t fuseLow = 0x62)
    {
        if (!WriteFlashFile(path(), program)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(program));
            std::exit(1);
        }
        std::ofstream(path() / VirtualChip::FusesFileName, std::ios::binary)
            << static_cast<char>(fuseLow) << '\xDF' << '\xFF';
        chip = std::make_unique<VirtualChip>(path(), kit.pins());
        kit.attach(chip.get());
        com.portOpen("COM9:9600,N,8,1");
        com.clockStart();
    }
    std::filesystem::path path() const { return dir.path().toStdString(); }
    void startPwm()
    {
        com.waitMillis(100); // the chip's start-up time
        link.startPwm();
        link.writeRegistersDdrbFirst(1, 0);
        link.writePwm(128);
    }

    QTemporaryDir dir;
    ClockType clock;
    VirtualKit kit {clock};
    std::unique_ptr<VirtualChip> chip;
    KitOnlyLines lines {kit};
    Rscom com {clock, lines, kitOnCom9()};
    MonitorLink link {com};
};

double Timed(Clock& clock, const std::function<void()>& run)
{
    const double t0 = clock.now();
    run();
    return clock.now() - t0;
}

double WallMillis(const std::function<void()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The far end of a pty playing a kit firmware that never answers PINB; it paces its replies
// as the wire would, since a pty carries bytes at once.
struct PtyFirmware {
    PtyFirmware()
    {
        char name[256] = {};
        termios raw {};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
            std::fprintf(stderr, "no pty\n");
            std::exit(1);
        }
        slavePath = name;
        termios t {};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        thread = std::thread([this] { run(); });
    }
    ~PtyFirmware()
    {
        stop = true;
        thread.join();
        ::close(slave);
        ::close(master);
    }
    // Paces by sleeping to absolute times rather than spinning: the program spins through
    // its own waits, and on a machine of few cores the two would take turns.
    static void until(std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); }
    void send(std::uint8_t b) const
    {
        if (::write(master, &b, 1) != 1)
            std::fprintf(stderr, "pty write failed\n");
    }
    void run()
    {
        using Ms = std::chrono::duration<double, std::milli>;
        const Ms byte(VirtualKit::frameMillis(9600));
        while (!stop) {
            pollfd p {master, POLLIN, 0};
            std::uint8_t command = 0;
            if (poll(&p, 1, 20) <= 0 || ::read(master, &command, 1) != 1)
                continue;
            const auto t0 = std::chrono::steady_clock::now();
            if (command == 1) {
                send(1); // echo at once: the pty's own delay
            } else if (command == 48 || command == 49) {
                until(t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(Ms(2.1)));
                send(command == 48 ? 255 : 51);
            } else if (command == 100) {
                auto t = t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(Ms(19)); // sampling
                for (int i = 0; i < 361; ++i) {
                    t += std::chrono::duration_cast<std::chrono::nanoseconds>(i == 200 ? Ms(10) + byte : byte);
                    until(t);
                    send(static_cast<std::uint8_t>(i));
                }
            }
        }
    }
    int master = -1;
    int slave = -1;
    std::string slavePath;
    std::atomic<bool> stop {false};
    std::thread thread;
};

// A stand-in firmware on a pty, in real time: it leaves PINB unanswered, answers ADC2
// (5 V) and ADC3 (1 V) 2.1 ms after their commands, as a kit at 9600 baud does, and
// sends "1 Kanal" a byte every 1.04 ms with a 10 ms stall before byte 200.
void PtyStandIn()
{
    PtyFirmware pty;
    SystemClock clock;
    SystemLineFactory lines;
    PortTable table;
    table.set(2, pty.slavePath);
    Rscom com(clock, lines, table);
    MonitorLink link(com);
    com.portOpen("COM2:9600,N,8,1");
    com.clockStart();
    int shifted = 0;
    Figures pollMs;
    for (int i = 0; i < 12; ++i) {
        MonitorLink::Inputs in;
        pollMs.add(Timed(clock, [&] { in = link.poll(); }));
        shifted += in.adc2 != 255 || in.adc3 != 51;
        com.sleepMillis(200); // the gap between timer ticks, shortened: late bytes come in it
    }
    Figures echoMs;
    for (int i = 0; i < 50; ++i) {
        com.portPurge();
        echoMs.add(Timed(clock, [&] {
            com.portWriteByte(1);
            com.portReadByte();
        }));
        com.sleepMillis(5);
    }
    com.portSetTimeouts(2); // as after a speed change on the Terminal tab
    Figures plotted;
    for (int i = 0; i < 3; ++i) {
        int n = 0;
        link.captureOneChannel([&n](int, int sample) { n += sample >= 0; });
        plotted.add(n);
        com.sleepMillis(500); // the stand-in finishes sending
    }
    std::printf("Pty stand-in firmware, real time\n");
    std::printf("polls without PINB, analog values wrong  %d of 12 (poll median %.1f ms)\n", shifted, pollMs.median());
    std::printf("1 Kanal, 10 ms stall, 3 ms time-out      %.0f to %.0f of 361 samples\n", plotted.min(), plotted.max());
    std::printf(
        "pty round trip, echo at once            median %.2f ms, max %.2f ms\n\n", echoMs.median(), echoMs.max());
}

// Share of one core the event loop spends with the kit ticker alone running for `seconds`.
double IdleCpuPercent(VirtualKit& kit, double seconds)
{
    QObject owner;
    StartKitTicker(kit, &owner);
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, &QCoreApplication::quit);
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    QApplication::exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 100.0 * (CpuSeconds() - cpu0) / wall;
}

void Row(const char* what, const Figures& f, double limit)
{
    std::printf("%-36s %8.2f %8.2f %8.2f %10.2f %9.1f %%\n", what, f.min(), f.median(), f.max(), limit,
        100.0 * f.median() / limit);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // "pty": the stand-in alone, short enough to run at a raised priority on a busy machine.
    if (argc > 1 && std::string(argv[1]) == "pty") {
        PtyStandIn();
        return 0;
    }

    const double byteMs = VirtualKit::frameMillis(9600);
    const double pollLimit = 6 * byteMs + 6;
    const double oneLimit = (1 + 361) * byteMs + 200;
    const double twoLimit = (1 + 362) * byteMs + 120;

    Setup<SystemClock> real;
    real.startPwm();
    real.com.waitMillis(200); // the filter settles

    QWidget window;
    window.resize(400, 300);
    PaintBox box(&window, ScopeTab::Width, ScopeTab::Height);
    window.show();
    ScopeTab scope(real.link);

    struct NullCanvas final : PlotCanvas {
        void clear() override { }
        void moveTo(int, int) override { }
        void lineTo(int, int) override { }
    } null;

    Figures poll, one, oneDrawn, two, twoDrawn;
    for (int i = 0; i < 50; ++i)
        poll.add(Timed(real.clock, [&] { real.link.poll(); }));
    for (int i = 0; i < 3; ++i) {
        one.add(Timed(real.clock, [&] { scope.captureOneChannel(null); }));
        oneDrawn.add(Timed(real.clock, [&] { scope.captureOneChannel(box); }));
        two.add(Timed(real.clock, [&] { scope.captureTwoChannels(null); }));
        twoDrawn.add(Timed(real.clock, [&] { scope.captureTwoChannels(box); }));
    }

    std::printf("Kit firmware in the virtual kit, real clock (ms)  min   median      max line limit median/limit\n");
    Row("poll (3 out, 3 in, waits 6 ms)", poll, pollLimit);
    Row("1 Kanal (1 out, 361 in, wait 200)", one, oneLimit);
    Row("1 Kanal, drawn and shown", oneDrawn, oneLimit);
    Row("2 Kanaele (1 out, 362 in, wait 120)", two, twoLimit);
    Row("2 Kanaele, drawn and shown", twoDrawn, twoLimit);
    std::printf("(the firmware sends while the program waits, so a capture beats the sum of the two)\n\n");

    // The kit alone: every wait on the test clock is free, what remains is computing, the
    // chip's cycles included.
    Setup<TestClock> model;
    model.startPwm();
    Figures modelPoll, modelOne, modelTwo, idleMinute;
    for (int i = 0; i < 20; ++i) {
        modelPoll.add(WallMillis([&] { model.link.poll(); }));
        model.clock.advance(1000);
    }
    for (int i = 0; i < 5; ++i) {
        modelOne.add(WallMillis([&] { model.link.captureOneChannel([](int, int) {}); }));
        modelTwo.add(WallMillis([&] { model.link.captureTwoChannels(); }));
    }
    for (int i = 0; i < 3; ++i) {
        model.clock.advance(60'000);
        idleMinute.add(WallMillis([&] { model.link.poll(); }));
    }
    std::printf("Kit cost, test clock (ms of this machine)   min   median      max\n");
    auto costRow = [](const char* what, const Figures& f) {
        std::printf("%-36s %8.3f %8.3f %8.3f\n", what, f.min(), f.median(), f.max());
    };
    costRow("poll", modelPoll);
    costRow("1 Kanal", modelOne);
    costRow("2 Kanaele", modelTwo);
    costRow("poll after a minute of PWM", idleMinute);
    std::printf("\n");

    // A kit that does not answer (RESET held low by DTR): how long the window is blocked,
    // under the port selection's 301 ms read time-out and the 3 ms after a speed change.
    std::printf("Silent kit (RESET held)  time-out    poll   1 Kanal  2 Kanaele (ms; real clock, test clock)\n");
    for (const int constant : {300, 2}) {
        Setup<SystemClock> silentReal;
        Setup<TestClock> silentModel;
        for (Rscom* com : {&silentReal.com, &silentModel.com}) {
            com->setDtr(true);
            com->portSetTimeouts(constant);
        }
        auto times = [](auto& s) {
            Figures p, o, t;
            for (int i = 0; i < 3; ++i) {
                p.add(Timed(s.clock, [&] { s.link.poll(); }));
                o.add(Timed(s.clock, [&] { s.link.captureOneChannel([](int, int) {}); }));
                t.add(Timed(s.clock, [&] { s.link.captureTwoChannels(); }));
            }
            return std::array<double, 3> {p.median(), o.median(), t.median()};
        };
        const auto r = times(silentReal);
        const auto m = times(silentModel);
        std::printf("%-24s %6d %7.1f %9.1f %10.1f  real\n", "", constant + 1, r[0], r[1], r[2]);
        std::printf("%-24s %6d %7.1f %9.1f %10.1f  test clock\n", "", constant + 1, m[0], m[1], m[2]);
    }
    std::printf("\n");

    PtyStandIn();

    // The window idle, its ticker keeping the chip in real time: the kit firmware waiting for
    // a command at 1 MHz, and blink.hex busy in its delay loop at 8 MHz (fuses low 0xE2).
    Setup<SystemClock> idle1;
    const double at1 = IdleCpuPercent(idle1.kit, 3);
    Setup<SystemClock> idle8(QStringLiteral(HEX_FIXTURES "/blink.hex"), 0xE2);
    const double at8 = IdleCpuPercent(idle8.kit, 3);
    std::printf("Idle window, chip running in real time      CPU of one core   goal\n");
    std::printf("%-36s %14.1f %% %6s\n", "kit firmware, 1 MHz", at1, "< 10 %");
    std::printf("%-36s %14.1f %% %6s\n", "program at 8 MHz", at8, "< 10 %");
    return 0;
}
