#pragma once
// The built-in symbols num_scenes, x and cur_scene, the check that every
// name used in a definition exists, and the per-scene reset of values taken.

#include "definitions/definitions.h"

namespace meridex {

/// Enters num_scenes, x and cur_scene before the definition file is read,
/// so the file cannot define them again.
void create_builtin_symbols(Definitions& S);
/// Gives the built-ins their definitions from the scene count just read.
void define_builtin_symbols(Definitions& S);
/// Ends the run with error 11 at the first name used in a definition that
/// is not in the table, visiting definitions in name order.
void check_references(Definitions& S);
/// Forgets every value taken, so the next scene computes each afresh.
void clear_evaluated(Definitions& S);

}  // namespace meridex
