#pragma once
// The built-in symbols num_scenes, x and cur_scene, the check that every
// name used in a definition exists, and the per-scene reset of values taken.

struct Symbol;

/// Enters num_scenes, x and cur_scene before the definition file is read,
/// so the file cannot define them again.
void create_builtin_symbols();
/// Gives the built-ins their definitions from the scene count just read.
void define_builtin_symbols();
/// Ends the run with error 11 at the first name in the symbol's definition
/// that is not in the table.
void check_references(Symbol* symbol);
/// Forgets that the symbol's value was taken, so the next scene computes it.
void clear_evaluated(Symbol* symbol);
