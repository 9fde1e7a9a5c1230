// detect on a live line: the ranking over what the line carried for a while,
// at one baud rate or (--baud auto) at each standard rate in turn.
#pragma once

#include <string>

#include "tool/baud_scan.hpp"

namespace kavrel::tool {

// Whether a detect argument names a line rather than hex bytes (hex never
// holds a slash: /dev/ttyUSB0, tcp://..., or COM3).
bool names_line(const std::string& argument);

// Listens on `endpoint` for `seconds` (at each rate with baud "auto"),
// prints the ranking and returns detect's exit status.
int detect_on_line(const std::string& endpoint, unsigned seconds, const std::string& baud,
                   bool json);

// The (rate, protocol) ranking of a baud scan, as a table or JSON.
std::string render_rate_ranking(const RateRanking& r, bool json);

}  // namespace kavrel::tool
