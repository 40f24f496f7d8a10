#pragma once
// The number files a definition file names, read with the language's own
// lexer, whether or not they are there: what a tool watching for them
// needs when a run has failed before it read them all.

#include <string>
#include <string_view>
#include <vector>

namespace meridex {

/// The file names of the `name = # file` statements of a definition
/// file's text, in order, each once; a line that does not lex is skipped.
std::vector<std::string> number_files_named(std::string_view definitions);

}  // namespace meridex
