#pragma once
// The command line: the root name and the options.

#include <string>
#include <vector>

struct Options {
  std::string root;
  /// --values FILE: the value table is written to values_file.
  bool values = false;
  std::string values_file;
  /// --dry-run: every frame is computed, none is written.
  bool dry_run = false;
  /// -q, --quiet: no warnings.
  bool quiet = false;
};

enum class Command { RUN, HELP, VERSION, WRONG };

/// What the command line asks for. A single argument that is not one of the
/// options is the root, whatever it looks like, as it always was. For WRONG,
/// problem says what is wrong.
Command parse_command_line(int argc, const char* const* argv, Options& options, std::string& problem);

/// The usage text of a wrong command line, on standard output.
extern const char* const USAGE_TEXT;
/// The text of --help.
extern const char* const HELP_TEXT;
