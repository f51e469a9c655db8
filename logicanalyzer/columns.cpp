#include "logicanalyzer/columns.h"

#include <algorithm>
#include <cmath>

namespace korvalin::logic {

void ReduceColumns(const Capture& capture, Picos t0, double psPerColumn, int columns, std::vector<Column>& out)
{
    out.assign(static_cast<std::size_t>(std::max(columns, 0)), Column {});
    if (capture.empty())
        return;
    const Picos known0 = capture.firstTime();
    const Picos known1 = capture.endTime();
    const auto edge = [&](int c) { return t0 + static_cast<Picos>(std::llround(c * psPerColumn)); };
    for (int c = 0; c < columns; ++c) {
        const Picos a = std::max(edge(c), known0);
        const Picos b = std::min(edge(c + 1), known1 + 1); // the last instant counts too
        if (b <= a)
            continue;
        const std::size_t i0 = capture.edgesUpTo(a);
        const std::size_t i1 = capture.edgesUpTo(b - 1);
        const std::uint8_t at = capture.levelsBefore(i0);
        const std::uint8_t changed = capture.changesIn(i0, i1);
        auto& column = out[static_cast<std::size_t>(c)];
        column.low = static_cast<std::uint8_t>((~at | changed) & 0x3F);
        column.high = static_cast<std::uint8_t>((at | changed) & 0x3F);
    }
}

LaneMeasure MeasureLane(const Capture& capture, int lane, Picos a, Picos b)
{
    if (b < a)
        std::swap(a, b);
    const auto bit = static_cast<std::uint8_t>(1u << lane);
    Picos firstRise = -1;
    Picos lastRise = -1;
    Picos high = 0; // of the pulses that rose at or after the first rise and fell again
    Picos lastPulse = 0; // the last of those, if it rose at the last rise
    int rises = 0;
    // Edges on the cursors count: a cursor put on an edge measures from it.
    for (std::size_t i = capture.edgesUpTo(a - 1), n = capture.edgesUpTo(b); i < n; ++i) {
        if (!((capture.levelsAfter(i) ^ capture.levelsBefore(i)) & bit))
            continue;
        const Picos t = capture.time(i);
        if (capture.levelsAfter(i) & bit) {
            if (firstRise < 0)
                firstRise = t;
            lastRise = t;
            lastPulse = 0;
            ++rises;
        } else if (lastRise >= 0) {
            lastPulse = t - lastRise;
            high += lastPulse;
        }
    }
    LaneMeasure m;
    if (rises < 2)
        return m;
    // The pulse of the last rise belongs to a period that does not end between the cursors.
    high -= lastPulse;
    m.periods = rises - 1;
    m.periodPs = static_cast<double>(lastRise - firstRise) / m.periods;
    m.duty = static_cast<double>(high) / static_cast<double>(lastRise - firstRise);
    return m;
}

} // namespace korvalin::logic
