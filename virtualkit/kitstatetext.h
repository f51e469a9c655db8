#pragma once

#include "virtualkit/kitmonitor.h"

#include <QString>

class QLocale;

namespace korvalin {

// The words for a frame of the kit monitor, as the kit window shows them and korvalin-run
// reports them.

// The chip's state, the clock in MHz with the locale's decimal separator: "läuft, 1 MHz".
QString KitStateText(const KitMonitor::Frame& f, const QLocale& locale);
QString VoltsText(double volts, const QLocale& locale);
// "nicht nachgebildet: MCUCR (2 Zugriffe)", naming the first register (or the address of a
// reserved one); empty while the program touched nothing unmodelled.
QString UnmodelledText(const KitMonitor::Frame& f);
// A pin's volts as the window shows them: "Ø 2.47 V" for a frame's average.
QString PinVoltsText(double volts, bool averaged, const QLocale& locale);

} // namespace korvalin
