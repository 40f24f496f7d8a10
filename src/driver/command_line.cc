/*
 * Turns argv into a Command and a filled Options. A lone argument that is not a known option is
 * the root at once; otherwise arguments are read in order, options set fields, the file options
 * take their file through file_argument, and one name is the root. A wrong command line returns
 * WRONG with problem set; help and version return as soon as they are met.
 */
#include "driver/command_line.h"

#include <string_view>

namespace meridex {

namespace {

// The file of an option given as "OPTION FILE" or "OPTION=FILE", at
// argv[i]; i moves past what it takes.
bool file_argument(int argc, const char* const* argv, int& i, std::string_view option, std::string& file,
                   std::string& problem) {
  // "--values t.csv" takes the next argument; "--values=t.csv" skips the option and its '=' and
  // gives "t.csv". No next argument, or nothing after '=', leaves the name empty and is a problem.
  const std::string_view arg = argv[i];
  if (arg == option) {
    if (i + 1 < argc) file = argv[++i];
  } else {
    file = arg.substr(option.size() + 1);
  }
  if (file.empty()) problem = std::string(option) + " needs a file name";
  return !file.empty();
}

}  // namespace

Command parse_command_line(int argc, const char* const* argv, Options& options,
                           std::string& problem) {
  // This list must match the options handled below: a lone "--strict" is read as an option and
  // then fails for want of a root, while a lone "-x" becomes the root.
  auto known = [](std::string_view arg) {
    return arg == "-h" || arg == "--help" || arg == "--version" || arg == "--strict" || arg == "--dry-run" || arg == "-q" ||
           arg == "--quiet" || arg == "--values" || arg.starts_with("--values=") || arg == "--line-map" ||
           arg.starts_with("--line-map=") || arg == "--inputs" || arg.starts_with("--inputs=") || arg == "--";
  };
  // One argument that is not an option is the root, as before the options.
  if (argc == 2 && !known(argv[1])) {
    options.root = argv[1];
    return Command::RUN;
  }
  bool have_root = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "-" and every argument after "--" count as names; a second name is an error.
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      if (have_root) {
        problem = "more than one root name: \"" + options.root + "\" and \"" + std::string(arg) + "\"";
        return Command::WRONG;
      }
      options.root = arg;
      have_root = true;
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      // Later arguments are not read, so "--help --bogus" still shows help.
      return Command::HELP;
    } else if (arg == "--version") {
      return Command::VERSION;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--values" || arg.starts_with("--values=")) {
      options.values = true;
      if (!file_argument(argc, argv, i, "--values", options.values_file, problem)) return Command::WRONG;
    } else if (arg == "--line-map" || arg.starts_with("--line-map=")) {
      options.line_map = true;
      if (!file_argument(argc, argv, i, "--line-map", options.line_map_file, problem)) return Command::WRONG;
    } else if (arg == "--inputs" || arg.starts_with("--inputs=")) {
      options.inputs = true;
      if (!file_argument(argc, argv, i, "--inputs", options.inputs_file, problem)) return Command::WRONG;
    } else {
      problem = "unknown option \"" + std::string(arg) + "\"";
      return Command::WRONG;
    }
  }
  // Options alone, such as "--dry-run", name no root.
  if (!have_root) {
    problem = "no root name given";
    return Command::WRONG;
  }
  return Command::RUN;
}

}  // namespace meridex
