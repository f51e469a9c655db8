// The programmer against the USB adapter models, and "schnell" against the fixed timing.
//
// Every run is on the test clock: its time is what the PC would spend on a port with that
// adapter (each line call free, as on a mainboard port, plus what the model adds); the wall
// time beside it is what the simulation of the kit took here.

#include "isp/cyclegate.h"
#include "isp/isp.h"
#include "serial/adaptermodel.h"
#include "tests/support/kitbench.h"
#include "upload/heximage.h"
#include "upload/uploadrun.h"
#include "virtualkit/kitfirmwareimage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace korvalin;

namespace {

using Flash = std::array<std::uint8_t, VirtualChip::FlashBytes>;

// A HEX file of `image`, 16 bytes a record, blank records left out.
void writeHex(const QString& path, const Flash& image)
{
    std::string text;
    for (int a = 0; a < VirtualChip::FlashBytes; a += 16) {
        const auto* row = &image[static_cast<std::size_t>(a)];
        if (std::all_of(row, row + 16, [](std::uint8_t b) { return b == 0xFF; }))
            continue;
        std::vector<int> raw {16, a >> 8, a & 0xFF, 0};
        raw.insert(raw.end(), row, row + 16);
        int sum = 0;
        text += ":";
        for (int b : raw) {
            sum += b;
            text += ByteToHex(static_cast<std::uint8_t>(b));
        }
        text += ByteToHex(static_cast<std::uint8_t>(-sum & 0xFF));
        text += "\r\n";
    }
    text += ":00000001FF\r\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
}

struct Outcome {
    QString status;
    QString detail;
    double clockSeconds;
    double wallSeconds;
    int differing; // bytes of the chip's flash that differ from the file
};

Outcome upload(AdapterModel model, const Flash& image, bool verify, bool fast)
{
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("prog.hex"));
    writeHex(hex, image);
    test::KitBench bench(dir.path().toStdString());
    bench.adapter.model = model;
    CycleGate gate;
    UploadRun run(bench.com, bench.isp, gate);
    Outcome out {};
    run.hooks.chooseFile = [&](const QString&) { return std::optional<QString>(hex); };
    run.hooks.showStatus = [&](const QString& s) { out.status = s; };
    run.hooks.showDetail = [&](const QString& d) { out.detail = d; };
    run.hooks.verify = [&] { return verify; };
    run.hooks.fast = [&] { return fast; };
    // The kit's time: what the same cycle takes through a real port; the wall time is its cost here.
    const double start = bench.kit.now();
    const auto wall = std::chrono::steady_clock::now();
    run.loadHex();
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    out.clockSeconds = (bench.kit.now() - start) / 1000;
    const auto& flash = bench.chip->flash();
    for (std::size_t i = 0; i < flash.size(); ++i)
        out.differing += flash[i] != image[i];
    return out;
}

void print(const char* what, const Outcome& o)
{
    std::printf("  %-34s %-9s %8.1f s on the port   %6.2f s wall   %4d bytes differ   %s\n", what,
        qPrintable(QStringLiteral("\"%1\"").arg(o.status)), o.clockSeconds, o.wallSeconds, o.differing,
        qPrintable(QString(o.detail).replace(QLatin1Char('\n'), QLatin1String("; "))));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Flash firmware;
    firmware.fill(0xFF);
    const auto kit = KitFirmwareImage();
    std::copy(kit.begin(), kit.end(), firmware.begin());
    Flash full;
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<std::uint8_t>((i * 37 + 11) % 251);

    std::printf(
        "Upload with verification, per adapter model (kit firmware: %zu bytes; program: 8192 bytes)\n", kit.size());
    for (int m = 0; m < 3; ++m) {
        const auto model = static_cast<AdapterModel>(m);
        std::printf("%s\n", AdapterModelNames[static_cast<std::size_t>(m)]);
        print("kit firmware, Prüfen", upload(model, firmware, true, false));
        print("8 KiB, Prüfen", upload(model, full, true, false));
    }

    std::printf("\n\"schnell\" with verification against \"wie vorgegeben\" without, direkt (RS-232), 8 KiB\n");
    const Outcome fixed = upload(AdapterModel::Direct, full, false, false);
    const Outcome fast = upload(AdapterModel::Direct, full, true, true);
    print("wie vorgegeben", fixed);
    print("schnell, Prüfen", fast);
    std::printf("  ratio: %.1fx\n", fixed.clockSeconds / fast.clockSeconds);
    const Outcome fixedKit = upload(AdapterModel::Direct, firmware, false, false);
    const Outcome fastKit = upload(AdapterModel::Direct, firmware, true, true);
    print("kit firmware, wie vorgegeben", fixedKit);
    print("kit firmware, schnell, Prüfen", fastKit);
    std::printf("  ratio: %.1fx\n", fixedKit.clockSeconds / fastKit.clockSeconds);
    return 0;
}
