#pragma once

class QObject;
class QTimer;

namespace korvalin {

class VirtualKit;

// Keeps the virtual kit's chip running in real time while the window waits for events: the
// port's calls catch it up too, but a program that blinks or sends on its own must not
// wait for them. A tick runs the time since the last one, a few thousand cycles.
constexpr int KitTickMs = 10;
QTimer* StartKitTicker(VirtualKit& kit, QObject* parent);

} // namespace korvalin
