#pragma once

#include "logicanalyzer/capture.h"

#include <ctime>
#include <string>

namespace korvalin::logic {

// A capture as a Value Change Dump (IEEE 1364): one 1-bit wire per lane named as the lane,
// time 0 at the whole microsecond before the first kept time, the levels there in
// $dumpvars, and a last timestamp at the end of the capture so that viewers show its span.
//
// The time unit is 1 ns unless an edge the chip's clock made lies between nanoseconds (the
// PLL's 64 MHz ticks every 15.625 ns): then 100, 10 or 1 ps, the coarsest that keeps every
// such edge exact. Edges from the PC's lines and the board's voltages come between the
// chip's clock edges anyway and go to the nearest unit.
Picos VcdUnit(const Capture& capture);
Picos VcdOrigin(const Capture& capture);

// The whole file as text; `date` goes into $date in a form that does not depend on a locale.
std::string VcdText(const Capture& capture, std::time_t date);

// Writes the file through the program's safe writer (the old file stays until the new one is
// complete and on the disk); the path must name a regular file or nothing (a link to a
// regular file is followed). Empty on success, otherwise a German message for the user; the
// capture is untouched.
std::string WriteVcd(const Capture& capture, const std::string& path, std::time_t date);

} // namespace korvalin::logic
