#pragma once
// The straightforward template pass, one byte at a time, kept as the
// reference that the tool's pass must match byte for byte, errors included;
// and a way to run either on a template held in a string.

#include <cstddef>
#include <string>

#include "definitions/definitions.h"

/// What one pass gives: the output and, if the run ended, its report.
struct Pass {
  std::string output;
  std::string report;
};

/// One scene's pass of the reference over text, with the symbols of S.
Pass reference_pass(Definitions& S, const std::string& text);

/// One scene's pass of the tool over text; a template above memory_limit
/// bytes is streamed in blocks.
Pass tool_pass(Definitions& S, const std::string& text, std::size_t memory_limit);
