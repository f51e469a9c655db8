#pragma once

#include "isp/cyclegate.h"

#include <QPointer>
#include <QWidget>

#include <initializer_list>
#include <vector>

namespace korvalin {

// Switches the controls off while a programming cycle runs and on again when it ends. The
// gate outlives the controls (it belongs to the station), so they are held weakly.
inline void DisableDuringCycles(CycleGate& gate, std::initializer_list<QWidget*> controls)
{
    std::vector<QPointer<QWidget>> held(controls.begin(), controls.end());
    gate.onChange([held = std::move(held)](bool busy) {
        for (const auto& control : held)
            if (control)
                control->setEnabled(!busy);
    });
}

} // namespace korvalin
