#pragma once
// The program's entry: command line, definitions phase and scene loop.

#include <cstdint>
#include <string>

#include "definitions/definitions.h"
#include "driver/command_line.h"

namespace meridex {

/// Bounds of a run that are not the user's to set.
struct RunLimits {
  /// The most scenes one run writes. The fuzz target lowers it so that a
  /// count of two billion scenes in its input does not read as a hang.
  std::int64_t scenes = INT64_MAX;
  /// The frame a run begins with; tests begin near the end of a long count
  /// to reach its last frames.
  std::int64_t first_frame = 0;
};

/// Everything one run changes.
struct Run : Definitions {
  RunLimits limits;
  Options options;
  /// The frame file open for writing; empty between frames.
  std::string writing;
};

/// Runs meridex with the given arguments (argv[0] is the program): prints
/// its messages on standard output, warnings on standard error, and returns
/// the exit status, 0 after the last scene and 1 after any failure.
int run_meridex(int argc, const char* const* argv, const RunLimits& limits = {});

}  // namespace meridex
