#pragma once
// Reads the definition file, one statement per line, into symbols.

#include <cstdio>
#include <string>
#include <string_view>

#include "definitions/definitions.h"

namespace meridex {

/// Reads every line of file (named by S.where.file) and defines its symbols
/// or sets the scene count. Leaves the line at 0 and the file open.
void read_definitions(Definitions& S, std::FILE* file);

/// When num_scenes is not above 0 after a num_scenes statement: a hint
/// naming that statement's line and what the count must be; else empty.
std::string num_scenes_hint(const Definitions& S);

/// The line being read as errors quote it: up to a NUL byte in it.
std::string_view line_text(const Definitions& S);

}  // namespace meridex
