#include "app/form1.h"
#include "app/settings.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "virtualkit/firmware.h"
#include "virtualkit/virtualkit.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvalin"));
    QApplication::setApplicationVersion(QStringLiteral(KORVALIN_VERSION));
    // The window has fixed positions and sizes in pixels; a small font keeps captions inside.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);

    korvalin::SystemClock clock;
    korvalin::VirtualKit kit(clock);
    // Until the virtual chip decides it, the kit's flash always holds the firmware.
    korvalin::KitFirmware firmware(kit, [] { return true; });
    kit.attach(&firmware);
    korvalin::SystemLineFactory lines(&kit);
    korvalin::PortTable ports;
    ports.loadOverrides(korvalin::PortsFileName);
    korvalin::Rscom com(clock, lines, std::move(ports));

    korvalin::TForm1 form(com, QStringLiteral("."));
    form.show();
    return QApplication::exec();
}
