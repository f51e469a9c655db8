// The learner's loop with "Automatisch hochladen" on the virtual kit: from the moment the HEX
// file is written (as make writes it) to the first byte of the new program at the PC. The
// window's timer asks every PollMs; the upload runs in the kit's time.

#include "isp/cyclegate.h"
#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "upload/autoupload.h"
#include "upload/uploadrun.h"
#include "virtualkit/chip.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace korvalin;

namespace {

double wallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QFile hallo(QStringLiteral(KORVALIN_AVR_BUILD_DIR "/kitdemo/hallo.hex"));
    if (!hallo.open(QIODevice::ReadOnly))
        return std::printf("hallo.hex not built\n"), 1;
    const QByteArray text = hallo.readAll();

    std::vector<double> loops;
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("hallo.hex"));
        QFile(file).open(QIODevice::WriteOnly); // an empty file, as before the first make

        SystemClock clock;
        VirtualKit kit(clock);
        kit.setBudgetClock(wallMs);
        VirtualChip chip(dir.path().toStdString(), kit.pins());
        kit.attach(&chip);
        SystemLineFactory lines(VirtualKitOpener(kit));
        Rscom com(clock, lines);
        com.portOpen("COM9:9600,N,8,1");
        Isp isp(com);
        CycleGate gate;
        UploadRun run(com, isp, gate);
        AutoUpload watch(clock);
        run.hooks.fileRead = [&](const QString& f) { watch.read(f.toStdString()); };
        run.image.hexFile = file;
        run.reload(); // "Load Hex" of the empty file: the file is watched from here

        // make writes the new HEX file.
        const double written = wallMs();
        {
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(text);
        }
        // The window's timer: a look every PollMs, the kit's ticker in between.
        while (!watch.due(gate.busy())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(AutoUpload::PollMs));
            kit.catchUp();
        }
        const double due = wallMs();
        run.reload();
        const double uploaded = wallMs();
        // The Terminal's receive timer takes what has come.
        while (com.portPendingInput() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kit.catchUp();
        }
        const double first = wallMs();
        loops.push_back(first - written);
        std::printf("round %d: noticed after %.0f ms, upload %.0f ms, first byte %.0f ms later: %.0f ms in all\n",
            round + 1, due - written, uploaded - due, first - uploaded, first - written);
    }
    std::sort(loops.begin(), loops.end());
    std::printf("HEX file written to first byte at the PC: best %.0f ms, median %.0f ms (goal < 1000 ms)\n",
        loops.front(), loops[loops.size() / 2]);
    return 0;
}
