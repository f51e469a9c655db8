// Upload timing: a real-clock "Load Hex" of eight non-blank pages into the virtual kit at a
// real port's timing, against the sum of the waits and sleeps that the run asks for (the same
// run on the test clock, recorded); uploads of 1 and 8 KiB in the kit's own time, wall time;
// and the HEX reader on a file that fills the 8 KiB of flash.

#include "isp/cyclegate.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "upload/uploadrun.h"
#include "virtualkit/chip.h"
#include "virtualkit/kitmonitor.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

using namespace korvalin;

namespace {

std::string record(int address, const std::vector<int>& data, int type = 0)
{
    std::vector<int> raw {static_cast<int>(data.size()), address >> 8, address & 0xFF, type};
    raw.insert(raw.end(), data.begin(), data.end());
    int sum = 0;
    for (int b : raw)
        sum += b;
    raw.push_back(-sum & 0xFF);
    std::string out = ":";
    for (int b : raw)
        out += ByteToHex(static_cast<std::uint8_t>(b));
    return out + "\r\n";
}

// Records of 16 bytes from address 0 up to `bytes`, each byte different from its neighbours.
void writeHex(const QString& path, int bytes)
{
    std::string text;
    for (int a = 0; a < bytes; a += 16) {
        std::vector<int> data;
        for (int i = 0; i < 16; ++i)
            data.push_back((a + i) * 37 % 251);
        text += record(a, data);
    }
    text += ":00000001FF\r\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// The system clock, with account kept of how long the waits and sleeps really took: what
// the run spends outside them is the port calls and the chip model, what they overshoot
// is the scheduler's doing (a busy wait that loses the processor ends late).
class AccountingClock final : public Clock {
public:
    void clockStart() override { inner_.clockStart(); }
    double clockMillis() override { return inner_.clockMillis(); }
    void waitMillis(double ms) override
    {
        const double t0 = inner_.now();
        inner_.waitMillis(ms);
        account(t0, ms);
    }
    void sleepMillis(int ms) override
    {
        const double t0 = inner_.now();
        inner_.sleepMillis(ms);
        account(t0, ms);
    }
    double now() override { return inner_.now(); }
    void waitUntil(double t) override { inner_.waitUntil(t); }

    double asked = 0, taken = 0, worstOvershoot = 0;
    int lateByMoreThanAMilli = 0;

private:
    void account(double t0, double ms)
    {
        const double took = inner_.now() - t0;
        asked += std::max(ms, 0.0);
        taken += took;
        worstOvershoot = std::max(worstOvershoot, took - ms);
        lateByMoreThanAMilli += took - ms > 1.0;
    }
    SystemClock inner_;
};

struct Outcome {
    double millis = 0;
    double cpuMillis = 0; // the processor time the run took: what a machine to itself needs
    QString status;
    bool flashRight = false;
};

// One "Load Hex" of `hexFile` into a fresh virtual kit on COM9, on `clock`; `watched`: the kit
// window is open and reads the chip wherever the run shows its progress.
Outcome upload(Clock& clock, const QString& hexFile, const QString& chipDir, bool watched = false,
    KitTiming timing = KitTiming::PortTime)
{
    VirtualKit kit(clock);
    VirtualChip chip(chipDir.toStdString(), kit.pins());
    kit.attach(&chip);
    KitMonitor monitor(kit, chip);
    SystemLineFactory lines(VirtualKitOpener(kit, timing));
    Rscom com(clock, lines);
    com.portOpen("COM9:9600,N,8,1");
    com.clockStart();
    Isp isp(com);
    CycleGate gate;
    if (watched)
        gate.onProgress([&monitor] { monitor.frame(); });
    UploadRun run(com, isp, gate);
    Outcome out;
    run.hooks.chooseFile = [&](const QString&) { return std::optional<QString>(hexFile); };
    run.hooks.showStatus = [&](const QString& s) { out.status = s; };

    const double t0 = clock.now();
    const std::clock_t cpu0 = std::clock();
    run.loadHex();
    out.millis = clock.now() - t0;
    out.cpuMillis = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    out.flashRight
        = std::equal(chip.flash().begin(), chip.flash().end(), run.image.FlashImage.begin()) && chip.violations() == 0;
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString eightPages = dir.filePath(QStringLiteral("eight.hex"));
    writeHex(eightPages, 8 * PageBytes);

    TestClock test;
    test.recordPauses(true);
    const Outcome planned = upload(test, eightPages, dir.path());
    double pauses = 0;
    for (const auto& p : test.pauses())
        pauses += p.ms;
    std::printf("upload of 8 pages: waits and sleeps %.2f ms (test clock run: %s, flash %s)\n", pauses,
        qPrintable(planned.status.trimmed()), planned.flashRight ? "right" : "WRONG");

    std::vector<double> ratios;
    for (int i = 0; i < 3; ++i) {
        AccountingClock real;
        const Outcome o = upload(real, eightPages, dir.path());
        ratios.push_back(o.millis / pauses);
        std::printf("  real clock run %d: %.2f ms, ratio %.4f (%s, flash %s)\n"
                    "    outside the waits %.2f ms (port calls, chip model); waits overshot by %.2f ms in all, "
                    "worst %.2f ms, %d waits late by more than 1 ms\n",
            i + 1, o.millis, o.millis / pauses, qPrintable(o.status.trimmed()), o.flashRight ? "right" : "WRONG",
            o.millis - real.taken, real.taken - real.asked, real.worstOvershoot, real.lateByMoreThanAMilli);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("upload ratio wall / waits: best %.4f, median %.4f (goal < 1.02)\n", ratios.front(), ratios[1]);
    std::vector<double> watchedRatios;
    for (int i = 0; i < 3; ++i) {
        AccountingClock real;
        watchedRatios.push_back(upload(real, eightPages, dir.path(), true).millis / pauses);
    }
    std::sort(watchedRatios.begin(), watchedRatios.end());
    std::printf("  with the kit window reading the chip at each progress point: best %.4f, median %.4f\n",
        watchedRatios.front(), watchedRatios[1]);

    const QString full = dir.filePath(QStringLiteral("full.hex"));
    writeHex(full, FlashBytes);

    const QString oneKiB = dir.filePath(QStringLiteral("one.hex"));
    writeHex(oneKiB, 1024);
    for (const auto& [file, goal, name] : {std::tuple {oneKiB, 500.0, "1 KiB"}, std::tuple {full, 2000.0, "8 KiB"}}) {
        for (const bool watched : {false, true}) {
            std::vector<double> times, cpu;
            bool right = true;
            for (int i = 0; i < 3; ++i) {
                SystemClock real;
                const Outcome o = upload(real, file, dir.path(), watched, KitTiming::KitTime);
                right = right && o.flashRight && o.status == UploadStatus::Ok;
                times.push_back(o.millis);
                cpu.push_back(o.cpuMillis);
            }
            std::sort(times.begin(), times.end());
            std::sort(cpu.begin(), cpu.end());
            std::printf("upload of %s in the kit's time%s: wall best %.1f ms, median %.1f ms (goal < %.0f ms); "
                        "processor time median %.1f ms (flash %s)\n",
                name, watched ? ", kit window reading the chip" : "", times.front(), times[1], goal, cpu[1],
                right ? "right" : "WRONG");
        }
    }
    HexImage image;
    image.hexFile = full;
    constexpr int reads = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i) {
        image.readHexFile(FlashImageSize - 1, false);
        if (image.ImageTop != FlashBytes)
            return std::printf("reader: wrong ImageTop %d\n", int {image.ImageTop}), 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("reader, full 8 KiB file (512 records, %lld bytes): %.3f ms per read\n",
        static_cast<long long>(QFile(full).size()), ms / reads);
    return 0;
}
