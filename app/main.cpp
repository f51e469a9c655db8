#include "app/form1.h"
#include "app/identity.h"
#include "app/kitticker.h"
#include "app/kitwindow.h"
#include "app/qtgerman.h"
#include "app/settings.h"
#include "serial/adaptermodel.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "virtualkit/chip.h"
#include "virtualkit/kitfirmwareimage.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>

#include <chrono>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    korvalin::SetApplicationIdentity();
    korvalin::InstallQtGerman(app);
    // The window has fixed positions and sizes in pixels; a small font keeps captions inside.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);

    QCommandLineParser options;
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption gdbOption(QStringLiteral("gdb"),
        QStringLiteral("Der Chip des virtuellen Kits wartet auf avr-gdb an PORT (127.0.0.1)."), QStringLiteral("PORT"));
    options.addOption(gdbOption);
    options.process(app);
    int gdbPort = 0;
    if (options.isSet(gdbOption)) {
        bool ok = false;
        gdbPort = options.value(gdbOption).toInt(&ok);
        if (!ok || gdbPort < 1 || gdbPort > 65535) {
            std::fprintf(stderr, "korvalin: --gdb braucht einen Port von 1 bis 65535, nicht \"%s\".\n",
                qPrintable(options.value(gdbOption)));
            return 2;
        }
    }

    korvalin::SystemClock clock;
    korvalin::VirtualKit kit(clock);
    // A program the engine cannot run in real time must not hold the window: the kit gets a
    // few milliseconds of wall time per turn of the event loop and runs behind instead.
    kit.setBudgetClock([] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    });
    // The kit's chip keeps its memories and fuses beside the settings file and runs
    // whatever program was written into it; a new one comes with the kit firmware.
    korvalin::VirtualChip chip(".", kit.pins(), korvalin::KitFirmwareImage());
    kit.attach(&chip);
    // The kit window can put the kit behind a model of a USB adapter's modem lines.
    korvalin::AdapterChoice adapter;
    korvalin::SystemLineFactory lines([&kit, &clock, &adapter](std::string& error) {
        return korvalin::BehindAdapter(korvalin::OpenVirtualKitLine(kit, error), clock, adapter);
    });
    korvalin::PortTable ports;
    ports.loadOverrides(korvalin::PortsFileName);
    korvalin::Rscom com(clock, lines, std::move(ports));

    korvalin::TForm1 form(com, QStringLiteral("."));
    chip.onStorageError = [&form](const std::string& error) { form.reportStorageError(QString::fromStdString(error)); };
    korvalin::StartKitTicker(kit, &form);
    form.show();
    form.attachVirtualKit(kit, chip, &adapter);
    if (gdbPort)
        form.VirtualKitWindow->startGdb(gdbPort);
    return QApplication::exec();
}
