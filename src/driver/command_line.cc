#include "driver/command_line.h"

#include <string_view>

namespace meridex {

Command parse_command_line(int argc, const char* const* argv, Options& options,
                           std::string& problem) {
  auto known = [](std::string_view arg) {
    return arg == "-h" || arg == "--help" || arg == "--version" || arg == "--strict" || arg == "--dry-run" || arg == "-q" ||
           arg == "--quiet" || arg == "--values" || arg.starts_with("--values=") || arg == "--";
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
      if (arg == "--values") {
        if (i + 1 == argc) {
          problem = "--values needs a file name";
          return Command::WRONG;
        }
        options.values_file = argv[++i];
      } else {
        options.values_file = arg.substr(sizeof "--values=" - 1);
      }
      if (options.values_file.empty()) {
        problem = "--values needs a file name";
        return Command::WRONG;
      }
    } else {
      problem = "unknown option \"" + std::string(arg) + "\"";
      return Command::WRONG;
    }
  }
  if (!have_root) {
    problem = "no root name given";
    return Command::WRONG;
  }
  return Command::RUN;
}

}  // namespace meridex
