#include "app/windowplace.h"

#include <algorithm>
#include <array>
#include <limits>

namespace korvalin {

namespace {

constexpr int Gap = 10;

int area(const QRect& r)
{
    return r.isEmpty() ? 0 : r.width() * r.height();
}

} // namespace

QPoint MainWindowPlace(const QSize& size, const QRect& available)
{
    return FitOnScreen(QRect(available.center() - QPoint(size.width() / 2, size.height() / 2), size), available)
        .topLeft();
}

QRect FitOnScreen(const QRect& wanted, const QRect& available)
{
    const QSize size = wanted.size().boundedTo(available.size());
    const int x = std::clamp(wanted.x(), available.left(), available.left() + available.width() - size.width());
    const int y = std::clamp(wanted.y(), available.top(), available.top() + available.height() - size.height());
    return {QPoint(x, y), size};
}

QPoint KitWindowPlace(const QRect& main, const QSize& size, const QRect& available, const QRect& tabs)
{
    const auto onScreen = [&](QPoint p) { return FitOnScreen(QRect(p, size), available).topLeft(); };
    // Beside or below, in line with the main window as far as the screen allows.
    const std::array beside {
        QPoint(main.x() + main.width() + Gap, onScreen(main.topLeft()).y()),
        QPoint(main.x() - Gap - size.width(), onScreen(main.topLeft()).y()),
        QPoint(onScreen(main.topLeft()).x(), main.y() + main.height() + Gap),
    };
    for (const QPoint& p : beside)
        if (available.contains(QRect(p, size)))
            return p;

    // No room: a corner, never over the tabs, over as little of the main window as can be.
    const std::array corners {
        QPoint(available.right() + 1 - size.width(), available.bottom() + 1 - size.height()),
        QPoint(available.left(), available.bottom() + 1 - size.height()),
        QPoint(available.right() + 1 - size.width(), available.top()),
        available.topLeft(),
    };
    QPoint best = onScreen(corners[0]);
    long bestCost = std::numeric_limits<long>::max();
    for (const QPoint& corner : corners) {
        const QRect r(onScreen(corner), size);
        // Covering the tabs costs more than covering all the rest of the main window.
        const long cost = long {area(r & tabs)} * area(main) + area(r & main);
        if (cost < bestCost) {
            bestCost = cost;
            best = r.topLeft();
        }
    }
    return best;
}

} // namespace korvalin
