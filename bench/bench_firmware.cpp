// The firmware exchanges on the virtual kit with the real clock, against what the line
// itself allows: every byte 10 bits at 9600 baud, plus the fixed waits of the exchange.
// Also the cost of the kit model itself, on the test clock, where only computing takes time.

#include "firmware/monitorlink.h"
#include "firmware/paintbox.h"
#include "firmware/scopetab.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "virtualkit/firmware.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace korvalin;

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

template<class ClockType> struct Setup {
    Setup()
    {
        kit.attach(&firmware);
        com.PortOpen("COM9:9600,N,8,1");
        com.ClockStart();
        link.startPwm();
        link.writeRegistersDdrbFirst(1, 0);
        link.writePwm(128);
    }
    ClockType clock;
    VirtualKit kit {clock};
    KitFirmware firmware {kit, [] { return true; }};
    SystemLineFactory lines {&kit};
    Rscom com {clock, lines};
    MonitorLink link {com};
};

double Timed(Clock& clock, const std::function<void()>& run)
{
    const double t0 = clock.Now();
    run();
    return clock.Now() - t0;
}

double WallMillis(const std::function<void()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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

    const double byteMs = VirtualKit::frameMillis(9600);
    const double pollLimit = 6 * byteMs + 6;
    const double oneLimit = (1 + 361) * byteMs + 200;
    const double twoLimit = (1 + 362) * byteMs + 120;

    Setup<SystemClock> real;
    real.com.WaitMillis(200); // the filter settles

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
        one.add(Timed(real.clock, [&] { scope.Button4Click(null); }));
        oneDrawn.add(Timed(real.clock, [&] { scope.Button4Click(box); }));
        two.add(Timed(real.clock, [&] { scope.Button5Click(null); }));
        twoDrawn.add(Timed(real.clock, [&] { scope.Button5Click(box); }));
    }

    std::printf("Virtual kit, real clock (ms)              min   median      max line limit median/limit\n");
    Row("poll (3 out, 3 in, waits 6 ms)", poll, pollLimit);
    Row("1 Kanal (1 out, 361 in, wait 200)", one, oneLimit);
    Row("1 Kanal, drawn and shown", oneDrawn, oneLimit);
    Row("2 Kanaele (1 out, 362 in, wait 120)", two, twoLimit);
    Row("2 Kanaele, drawn and shown", twoDrawn, twoLimit);
    std::printf("(the firmware sends while the program waits, so a capture beats the sum of the two)\n\n");

    // The model alone: every wait on the test clock is free, what remains is computing.
    Setup<TestClock> model;
    Figures modelPoll, modelOne, modelTwo, idleHour;
    for (int i = 0; i < 20; ++i) {
        modelPoll.add(WallMillis([&] { model.link.poll(); }));
        model.clock.advance(1000);
    }
    for (int i = 0; i < 5; ++i) {
        modelOne.add(WallMillis([&] { model.link.captureOneChannel([](int, int) {}); }));
        modelTwo.add(WallMillis([&] { model.link.captureTwoChannels(); }));
    }
    for (int i = 0; i < 5; ++i) {
        model.clock.advance(3'600'000);
        idleHour.add(WallMillis([&] { model.link.poll(); }));
    }
    std::printf("Kit model cost, test clock (ms)           min   median      max\n");
    auto costRow = [](const char* what, const Figures& f) {
        std::printf("%-36s %8.3f %8.3f %8.3f\n", what, f.min(), f.median(), f.max());
    };
    costRow("poll", modelPoll);
    costRow("1 Kanal", modelOne);
    costRow("2 Kanaele", modelTwo);
    costRow("poll after an hour of PWM", idleHour);
    return 0;
}
