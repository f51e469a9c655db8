#pragma once

#include "logicanalyzer/capture.h"
#include "logicanalyzer/uartdecode.h"

#include <optional>
#include <string_view>
#include <vector>

namespace korvalin::logic {

// Ways through a recording to what matters: the next edge on a lane, the next character on a
// serial lane, a text among the characters.

// The first edge of `lane` after t, or the last one before t.
std::optional<Picos> NextEdge(const Capture& capture, int lane, Picos t);
std::optional<Picos> PreviousEdge(const Capture& capture, int lane, Picos t);

// The first character that starts after t, or the last one that starts before t.
const UartByte* NextByte(const UartTrace& trace, Picos t);
const UartByte* PreviousByte(const UartTrace& trace, Picos t);

// The first place after t where the characters of one trace read `text` one after another
// (without framing or parity errors); from the start of the recording again when there is
// none after t. The earliest across the traces.
struct TextMatch {
    Picos start; // the start bit of the first character
    Picos end; // the stop bit of the last
    const UartTrace* trace;
};
std::optional<TextMatch> FindText(const std::vector<const UartTrace*>& traces, std::string_view text, Picos t);

// While recording: where the view ends, so that the newest edges are in it rather than the
// quiet time after them. A fifth of the span is left after the newest edge, where there is
// that much; without edges, the newest time.
Picos FollowRight(const Capture& capture, Picos span);

} // namespace korvalin::logic
