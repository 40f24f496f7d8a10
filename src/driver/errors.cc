/*
 * Fatal reports: the message table indexed by ErrorCode, the file and line named in each report,
 * and the replaceable handler end_run calls. report_error prints and then ends the run; it never
 * returns.
 */
#include "driver/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Indexed by ErrorCode, so the order must follow the enum, ERR_NONE to ERR_FILE_SYSTEM.
const char* const error_messages[15] = {
    "No error",
    "Syntax error",
    "Failed file open",
    "Invalid number",
    "Missing right parenthesis",
    "Invalid expression",
    "Missing identifier",
    "Stack overflow",
    "Failed memory allocation",
    "Symbol redefined",
    "Line too long in input file",
    "Symbol not defined",
    "Unsupported function",
    "Nothing to do - num_scenes not defined",
    "File system error",
};

std::string current_file_name;
std::uint32_t current_line = 0;

namespace {

[[noreturn]] void exit_with_failure() { std::exit(1); }

EndRunHandler end_run_handler = exit_with_failure;

[[noreturn]] void report(ErrorCode code, const char* detail, std::size_t detail_size) {
  if (detail) {
    std::fputc('\n', stdout);
    // Written by length: a detail may hold any byte.
    std::fwrite(detail, 1, detail_size, stdout);
    std::fputc('\n', stdout);
  }
  std::printf("%s: %s", current_file_name.c_str(), error_messages[code]);
  if (current_line != 0) std::printf(" on line %u", static_cast<unsigned>(current_line));
  std::fputc('\n', stdout);
  // Flushed before the handler, which may exit or throw.
  std::fflush(stdout);
  end_run();
}

}  // namespace

void report_error(ErrorCode code, const char* detail) {
  // A null detail prints no detail block.
  report(code, detail, detail ? std::strlen(detail) : 0);
}

void report_error(ErrorCode code, const std::string& detail) {
  report(code, detail.data(), detail.size());
}

void end_run() {
  end_run_handler();
  // A handler that returns would break every caller's assumption.
  std::abort();
}

// The old handler is returned so a caller can put it back.
EndRunHandler set_end_run_handler(EndRunHandler handler) {
  EndRunHandler old = end_run_handler;
  end_run_handler = handler;
  return old;
}
