#include "driver/run.h"

#include <fcntl.h>

#include <cstdio>
#include <new>
#include <string>

#include "base/file.h"
#include "definitions/builtins.h"
#include "definitions/reader.h"
#include "template/output.h"
#include "template/scanner.h"

namespace {

void print_report(const Error& error) {
  // By length: a detail may hold any byte, a NUL included.
  const std::string text = report_text(error);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int run(Run& S, int argc, const char* const* argv) {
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

  Descriptor template_fd(::open(template_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!template_fd) {
    std::printf(" Could not open datfile: %s\n", template_name.c_str());
    return 1;
  }
  File definitions_file(std::fopen(definitions_name.c_str(), "r"));
  if (!definitions_file) {
    std::printf(" Could not open varfile: %s\n", definitions_name.c_str());
    return 1;
  }

  S.where.file = definitions_name;
  create_builtin_symbols(S);
  read_definitions(S, definitions_file.get());
  definitions_file.reset();
  define_builtin_symbols(S);
  check_references(S);
  if (S.num_scenes <= 0) raise(S.where, ERR_NO_SCENES);
  S.where.file = template_name;

  Template pass(std::move(template_fd));
  for (std::int32_t scene = 1; scene <= S.num_scenes && scene <= S.limits.scenes; ++scene) {
    const std::string output_name = root + "_" + std::to_string(scene - 1) + ".pov";
    // As a stream opened with "w" would: created or truncated.
    Descriptor output_fd(::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output_fd) {
      std::printf("Could not open file %s\n", output_name.c_str());
      return 1;
    }
    bool written;
    {
      Output output(output_fd.get());
      clear_evaluated(S);
      pass.scan(S, output);
      written = output.flush();
    }
    // A file that could not be written completely is a failure, not a scene.
    written = output_fd.close() && written;
    if (!written) {
      S.where.line = 0;
      raise(S.where, ERR_FILE_SYSTEM, output_name);
    }
  }
  return 0;
}

}  // namespace

int run_meridex(int argc, const char* const* argv, const RunLimits& limits) {
  Run S;
  S.limits = limits;
  try {
    return run(S, argc, argv);
  } catch (const Error& error) {
    print_report(error);
  } catch (const std::bad_alloc&) {
    Error error;
    error.code = ERR_NO_MEMORY;
    error.file = S.where.file;
    error.line = S.where.line;
    print_report(error);
  }
  return 1;
}
