#pragma once
// Reads the definition file, one statement per line, into symbols.

#include <cstdint>
#include <cstdio>

/// The definition line being processed, NUL-terminated: at most 255
/// characters, with its newline when there was room for it. Errors on a line
/// quote it.
extern char line_buffer[256];

/// Number of scenes; -1 until a num_scenes statement sets it.
extern std::int32_t num_scenes;

/// Reads every line of file (named by current_file_name) and defines its
/// symbols or sets num_scenes. Leaves current_line at 0 and the file open.
void read_definitions(std::FILE* file);
