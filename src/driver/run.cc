#include "driver/run.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "definitions/builtins.h"
#include "definitions/reader.h"
#include "definitions/symbols.h"
#include "driver/errors.h"
#include "expr/numeric.h"
#include "expr/parser.h"
#include "template/scanner.h"

std::int32_t scene_limit = INT32_MAX;

namespace {

using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& name, const char* mode) {
  return File(std::fopen(name.c_str(), mode));
}

int run(int argc, const char* const* argv) {
  if (argc != 2) {
    std::printf("MERIDEX <root file>\n");
    std::printf("  where rootfile.dat is the template file\n");
    std::printf("  and   rootfile.var is the variable definition file\n");
    return 1;
  }
  // Names are strings: a root of any length is used whole.
  const std::string root = argv[1];
  const std::string template_name = root + ".pov";
  const std::string definitions_name = root + ".var";

  File template_file = open_file(template_name, "r");
  if (!template_file) {
    std::printf(" Could not open datfile: %s\n", template_name.c_str());
    return 1;
  }
  File definitions_file = open_file(definitions_name, "r");
  if (!definitions_file) {
    std::printf(" Could not open varfile: %s\n", definitions_name.c_str());
    return 1;
  }

  current_file_name = definitions_name;
  create_builtin_symbols();
  read_definitions(definitions_file.get());
  definitions_file.reset();
  define_builtin_symbols();
  visit_symbols(check_references);
  if (num_scenes <= 0) report_error(ERR_NO_SCENES);
  current_file_name = template_name;

  for (std::int32_t scene = 1; scene <= num_scenes && scene <= scene_limit; ++scene) {
    const std::string output_name = root + "_" + std::to_string(scene - 1) + ".pov";
    File output_file = open_file(output_name, "w");
    if (!output_file) {
      std::printf("Could not open file %s\n", output_name.c_str());
      return 1;
    }
    // The scanner gathers the scene's output in large pieces itself; a
    // stream buffer would only copy them once more.
    std::setvbuf(output_file.get(), nullptr, _IONBF, 0);
    std::rewind(template_file.get());
    visit_symbols(clear_evaluated);
    scan_template(template_file.get(), output_file.get());
    // A file that could not be written completely is a failure, not a scene.
    bool written = !std::ferror(output_file.get());
    written = std::fclose(output_file.release()) == 0 && written;
    if (!written) {
      current_line = 0;
      report_error(ERR_FILE_SYSTEM, output_name);
    }
  }
  return 0;
}

}  // namespace

int run_meridex(int argc, const char* const* argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    report_error(ERR_NO_MEMORY);
  }
}

void reset_run_state() {
  clear_symbols();
  clear_expressions();
  num_scenes = -1;
  random_state = 1;
  current_file_name.clear();
  current_line = 0;
}
