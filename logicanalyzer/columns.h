#pragma once

#include "logicanalyzer/capture.h"

#include <cstdint>
#include <vector>

namespace korvalin::logic {

// One pixel column across all lanes: bit n of `low` when lane n is low at some time within
// the column, of `high` when it is high at some time. Both: the lane changes inside and the
// column gets a stroke from low to high, however short the pulse. Neither: nothing was
// recorded there.
struct Column {
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    bool operator==(const Column&) const = default;
};

// Column c covers [t0 + c * psPerColumn, t0 + (c + 1) * psPerColumn). Each costs two binary
// searches and one look at the capture's blocks, not a walk over its edges.
void ReduceColumns(const Capture& capture, Picos t0, double psPerColumn, int columns, std::vector<Column>& out);

// A lane between two cursors (edges on them included): the whole periods from its first
// rising edge to its last,
// their mean length and the share of them it spent high.
struct LaneMeasure {
    int periods = 0;
    double periodPs = 0;
    double duty = 0; // 0..1
};
LaneMeasure MeasureLane(const Capture& capture, int lane, Picos a, Picos b);

} // namespace korvalin::logic
