#pragma once

#include "tests/support/avrprogram.h"
#include "tests/support/kitbench.h"
#include "virtualkit/kitmonitor.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace korvalin::test {

// The virtual kit on the test clock with one avr-gcc program (avr/<name>.hex, relative to
// avr/tests) in its chip's flash, or a blank chip for an empty name, and a monitor on it.
struct KitViewBench {
    explicit KitViewBench(const QString& program = {})
    {
        if (!program.isEmpty()) {
            AvrProgram p(program);
            error = p.error;
            QFile flash(dir.filePath(QString::fromLatin1(VirtualChip::FlashFileName)));
            if (!flash.open(QIODevice::WriteOnly)
                || flash.write(reinterpret_cast<const char*>(p.chip.flash().data()), VirtualChip::FlashBytes)
                    != VirtualChip::FlashBytes)
                error = QStringLiteral("cannot write the flash file");
        }
        bench = std::make_unique<KitBench>(dir.path().toStdString());
        monitor = std::make_unique<KitMonitor>(bench->kit, *bench->chip);
    }

    void run(double ms) { bench->clock.advance(ms); }
    // The frame that covers the next `ms` of kit time, after `settleMs` unwatched.
    KitMonitor::Frame frameAfter(double settleMs, double ms = 33)
    {
        run(settleMs);
        monitor->setWatching(true);
        run(ms);
        return monitor->frame();
    }

    QTemporaryDir dir;
    QString error;
    std::unique_ptr<KitBench> bench;
    std::unique_ptr<KitMonitor> monitor;
};

} // namespace korvalin::test
