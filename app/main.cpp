#include "app/identity.h"
#include "app/kitwindow.h"
#include "app/mainwindow.h"
#include "app/qtgerman.h"
#include "app/settings.h"
#include "station/station.h"
#include "virtualkit/kitfirmwareimage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>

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

    // The kit's chip keeps its memories and fuses beside the settings file and runs
    // whatever program was written into it; a new one comes with the kit firmware.
    korvalin::StationSetup setup;
    setup.newChipFlash = korvalin::KitFirmwareImage();
    setup.ports.loadOverrides(korvalin::PortsFileName);
    korvalin::Station station(std::move(setup));
    station.startTicker();

    korvalin::MainWindow form(station.com(), station.gate(), QStringLiteral("."));
    station.chip().onStorageError
        = [&form](const std::string& error) { form.reportStorageError(QString::fromStdString(error)); };
    form.show();
    form.attachVirtualKit(station);
    QString gdbError;
    if (gdbPort && !station.startGdb(gdbPort, &gdbError))
        form.virtualKitWindow->reportError(gdbError);
    const int result = QApplication::exec();
    station.chip().onStorageError = nullptr; // the window goes first
    return result;
}
