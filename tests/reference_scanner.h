#pragma once
// The straightforward template pass, one byte at a time, kept as the
// reference that the tool's pass must match byte for byte, errors included;
// and a way to run either on a template held in a string.

#include <cstddef>
#include <string>
#include <vector>

#include "definitions/definitions.h"
#include "template/line_runs.h"

namespace meridex {

/// What one pass gives: the output and, if the run ended, its report.
struct Pass {
  std::string output;
  std::string report;
  /// The tool's line runs, when asked for.
  std::vector<LineRun> lines;
};

/// One scene's pass of the reference over text, with the symbols of S.
Pass reference_pass(Definitions& S, const std::string& text);

/// One scene's pass of the tool over text; a template above memory_limit
/// bytes is streamed in blocks.
Pass tool_pass(Definitions& S, const std::string& text, std::size_t memory_limit);

/// How the tool is to read a template: what it may hold in memory, and
/// the block size it streams a larger one in.
struct ToolSetup {
  std::size_t memory_limit;
  std::size_t block_size;
  /// Gather the line runs of each scene.
  bool map_lines = false;
};

/// Scenes of the tool's pass over text through one template object, so that
/// what it keeps from one scene for the next is used.
std::vector<Pass> tool_passes(Definitions& S, const std::string& text, const ToolSetup& setup, std::size_t scenes);

}  // namespace meridex
