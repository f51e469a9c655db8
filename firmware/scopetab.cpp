#include "firmware/scopetab.h"

#include "firmware/monitorlink.h"

namespace korvalin {

void ScopeTab::captureOneChannel(PlotCanvas& canvas)
{
    canvas.clear();
    canvas.legend(1);
    canvas.setChannel(1);
    canvas.present();
    link_.captureOneChannel([&canvas](int i, int sample) {
        if (i == 0) {
            canvas.moveTo(1, row(sample));
            return;
        }
        canvas.lineTo(i + 1, row(sample));
        canvas.present();
    });
    silent_ = link_.timedOut();
}

void ScopeTab::captureTwoChannels(PlotCanvas& canvas)
{
    canvas.clear();
    canvas.legend(2);
    canvas.present();
    const auto b = link_.captureTwoChannels();
    silent_ = link_.timedOut();
    // b[0], b[2], ... is channel 1; b[1], b[3], ... channel 2, whose first segment spans three
    // columns so that its last sample lands on x = 362.
    canvas.setChannel(1);
    canvas.moveTo(1, row(b[0]));
    for (int k = 1; k <= 180; ++k)
        canvas.lineTo(2 * k + 1, row(b[static_cast<std::size_t>(2 * k)]));
    canvas.setChannel(2);
    canvas.moveTo(1, row(b[1]));
    for (int k = 1; k <= 180; ++k)
        canvas.lineTo(2 * k + 2, row(b[static_cast<std::size_t>(2 * k + 1)]));
    canvas.present();
}

} // namespace korvalin
