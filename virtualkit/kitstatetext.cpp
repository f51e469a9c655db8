#include "virtualkit/kitstatetext.h"

#include "attiny85/registers.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace korvalin {

QString KitStateText(const KitMonitor::Frame& f, const QLocale& locale)
{
    switch (f.state) {
    case KitMonitor::State::Blank: return QStringLiteral("leer");
    case KitMonitor::State::Reset: return QStringLiteral("Reset");
    case KitMonitor::State::Programming:
        return f.page < 0 ? QStringLiteral("Programmiermodus")
                          : QStringLiteral("Programmiermodus, Seite %1").arg(f.page);
    case KitMonitor::State::Sleeping: return QStringLiteral("schläft");
    case KitMonitor::State::Running: break;
    }
    QString text
        = QStringLiteral("läuft, %1 MHz").arg(locale.toString(f.clockHz / 1e6, 'f', QLocale::FloatingPointShortest));
    // Below this the difference is noise of the measurement, not something to tell.
    if (f.slowdown >= 1.2) {
        const double factor = std::min(f.slowdown, 9999.0);
        text += QStringLiteral(", %1x langsamer als Echtzeit")
                    .arg(factor < 10 ? locale.toString(factor, 'f', 1)
                                     : locale.toString(static_cast<qlonglong>(std::llround(factor))));
    }
    return text;
}

QString UnmodelledText(const KitMonitor::Frame& f)
{
    if (f.unmodelledAccesses <= 0)
        return {};
    const auto address = static_cast<std::uint16_t>(f.firstUnmodelled);
    const char* name = avr::reg::name(address);
    // A reserved address has no name: its data address, as the datasheet writes it.
    const QString where = name
        ? QString::fromLatin1(name)
        : QStringLiteral("0x") + QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0')).toUpper();
    const QString count = f.unmodelledAccesses == 1 ? QStringLiteral("1 Zugriff")
                                                    : QStringLiteral("%1 Zugriffe").arg(f.unmodelledAccesses);
    return QStringLiteral("nicht nachgebildet: %1 (%2)").arg(where, count);
}

QString VoltsText(double volts, const QLocale& locale)
{
    return locale.toString(volts, 'f', 2) + QStringLiteral(" V");
}

QString PinVoltsText(double volts, bool averaged, const QLocale& locale)
{
    return (averaged ? QStringLiteral("\u00D8 ") : QString()) + VoltsText(volts, locale);
}

} // namespace korvalin
