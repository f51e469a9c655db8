#include "station/kitticker.h"

#include "virtualkit/virtualkit.h"

#include <QTimer>

namespace korvalin {

QTimer* StartKitTicker(VirtualKit& kit, QObject* parent)
{
    auto* timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, timer, [&kit] { kit.catchUp(); });
    timer->start(KitTickMs);
    return timer;
}

} // namespace korvalin
