#pragma once
// One scene's pass over the template: copies it to the output, writing values
// for @name@ markers and leaving out &name ... & blocks whose value is not
// above 0.

#include <cstdio>

/// Copies template (positioned at its start) to out. Sets current_line to
/// the template line being read; errors end the run.
void scan_template(std::FILE* template_file, std::FILE* out);
