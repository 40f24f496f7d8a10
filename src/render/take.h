#pragma once
// The end of a frame's attempt, whichever engine ran it: its image taken
// (checked, renamed into place and recorded), or its failure reported.

#include <cstdint>
#include <string>

#include "render/round.h"

namespace meridex {

/// Takes the image written to temporary for frame k: decoded whole at the
/// size asked for, renamed over ROOT_k.png and recorded with the seconds
/// and the place that made it. False, with the problem, when it is not
/// good; the temporary is removed then. Twins are not this step's.
bool take_image(Round& round, std::int64_t k, const std::string& temporary, double seconds,
                const std::string& place, std::string& problem);

/// Names a frame that did not render, with povray's lines about it from
/// its output, its places given as template lines; a frame whose report is
/// that of an earlier one is only counted, for the summary at the end.
/// Its twins fail with it.
void report_failed(Round& round, std::int64_t k, const std::string& reason, const std::string& output);

}  // namespace meridex
