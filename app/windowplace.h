#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace korvalin {

// Where the program's windows open on a screen's available area (without panels). Sizes are
// frame sizes. Every window opens whole on the screen wherever it fits there at all.

// The main window: centred.
QPoint MainWindowPlace(const QSize& size, const QRect& available);

// The kit window beside the main window `main`: on the right, else on the left, else below,
// where it fits whole. Where none does, into the corner of the screen that covers least of the
// main window and none of its tabs (`tabs`, in screen coordinates), so they stay at hand.
QPoint KitWindowPlace(const QRect& main, const QSize& size, const QRect& available, const QRect& tabs);

// `wanted` moved onto `available`, and cut down to it where it is larger.
QRect FitOnScreen(const QRect& wanted, const QRect& available);

} // namespace korvalin
