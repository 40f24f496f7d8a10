#pragma once
// A recurrence advances only in the frames that take it, so one that some
// frames take and others do not moves with the template's markers rather
// than with the frames. Such symbols are found after reading and watched
// frame by frame.

#include "definitions/definitions.h"

namespace meridex {

/// Lists every expression symbol of the definition file whose definition
/// names the symbol itself (not the built-ins x and cur_scene). Needs the reference check's
/// positions.
void find_recurrences(Definitions& S);

/// At the end of frame S.frame: warns, once for each, about a recurrence
/// that this frame took and an earlier one did not, or the other way round,
/// naming the first frame of each kind.
void watch_recurrences(Definitions& S);

}  // namespace meridex
