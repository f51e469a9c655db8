// Time from the start of main() to the main window shown on screen, the way the program
// starts: settings read, port opened (the virtual kit), clock started, first paint.
#include "app/mainwindow.h"
#include "station/station.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    QApplication app(argc, argv);
    const qint64 appReady = sinceMain.nsecsElapsed();

    QTemporaryDir dir;
    QFile ini(QDir(dir.path()).filePath("Velotrix.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("COM9\r\n");
    ini.close();

    korvalin::StationSetup setup;
    setup.dir = dir.path().toStdString();
    korvalin::Station station(std::move(setup));
    korvalin::MainWindow form(station.com(), station.gate(), dir.path());
    const qint64 created = sinceMain.nsecsElapsed();
    form.show();
    while (!form.windowHandle() || !form.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(); // the first paint
    const qint64 shown = sinceMain.nsecsElapsed();

    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("  application ready  %7.1f ms\n", appReady / 1e6);
    std::printf("  window created     %7.1f ms\n", created / 1e6);
    std::printf("  window shown       %7.1f ms\n", shown / 1e6);
    return 0;
}
