#pragma once
// The program's entry: command line, definitions phase and scene loop.

#include <cstdint>

/// Runs meridex with the given arguments (argv[0] is the program) and returns
/// the exit status: 0 after the last scene, 1 after a usage or open failure.
/// Errors reported on the way end the run through end_run.
int run_meridex(int argc, const char* const* argv);

/// The most scenes one run writes. The fuzz target lowers it so that a count
/// of two billion scenes in its input does not read as a hang.
extern std::int32_t scene_limit;

/// Puts every piece of run state back to its start, so that another run can
/// follow in the same process.
void reset_run_state();
