#pragma once
// The command line: the root name and the options.

#include <string>
#include <vector>

namespace meridex {

struct Options {
  std::string root;
  /// --values FILE: the value table is written to values_file.
  bool values = false;
  std::string values_file;
  /// --line-map FILE: the line map is written to line_map_file.
  bool line_map = false;
  std::string line_map_file;
  /// --inputs FILE: the names of the files the run read are written to
  /// inputs_file.
  bool inputs = false;
  std::string inputs_file;
  /// --dry-run: every frame is computed, none is written.
  bool dry_run = false;
  /// -q, --quiet: no warnings.
  bool quiet = false;
  /// --strict: a warning ends the run with status 1 after its frame.
  bool strict = false;
};

enum class Command { RUN, HELP, VERSION, WRONG };

/// What the command line asks for. A single argument that is not one of the
/// options is the root, whatever it looks like, as it always was. For WRONG,
/// problem says what is wrong.
Command parse_command_line(int argc, const char* const* argv, Options& options, std::string& problem);

/// The usage text of a wrong command line, on standard output.
inline constexpr char USAGE_TEXT[] =
    "MERIDEX <root file>\n"
    "  where rootfile.dat is the template file\n"
    "  and   rootfile.var is the variable definition file\n";

/// The text of --help.
inline constexpr char HELP_TEXT[] =
    "usage: meridex [options] [--] ROOT\n"
    "\n"
    "Reads the template ROOT.pov and the definitions ROOT.var and writes one\n"
    "scene file per frame: ROOT_0.pov, ROOT_1.pov, ...\n"
    "\n"
    "options:\n"
    "  --values FILE  also write every numeric value of every frame to FILE, as CSV\n"
    "  --line-map FILE\n"
    "                 also write to FILE which template line each frame line came from\n"
    "  --inputs FILE  also write to FILE the names of the files read, one per line:\n"
    "                 the template, the definition file and each number file\n"
    "  --dry-run      compute every frame, write none (with --values: see the motion)\n"
    "  -q, --quiet    no warnings on standard error\n"
    "  --strict       treat every warning as an error: stop after the frame in which\n"
    "                 it arose (before the first frame for the definitions), status 1\n"
    "  -h, --help     show this text and exit\n"
    "  --version      show the version and exit\n"
    "  --             end of the options: the next argument is ROOT\n";

}  // namespace meridex
