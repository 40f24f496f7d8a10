#pragma once
// Fatal error reports: every error after the input files are open ends the
// run here, with one fixed layout.

#include <cstdint>
#include <string>

enum ErrorCode : std::int32_t {
  ERR_NONE,
  ERR_SYNTAX,
  ERR_FILE_OPEN,
  ERR_INVALID_NUMBER,
  ERR_MISSING_PARENTHESIS,
  ERR_INVALID_EXPRESSION,
  ERR_MISSING_IDENTIFIER,
  ERR_STACK_OVERFLOW,
  ERR_NO_MEMORY,
  ERR_REDEFINED,
  ERR_LINE_TOO_LONG,
  ERR_UNDEFINED,
  ERR_UNSUPPORTED,
  ERR_NO_SCENES,
  ERR_FILE_SYSTEM,
};

/// The fixed message of each code.
extern const char* const error_messages[15];

/// Name of the file being processed; named in every report.
extern std::string current_file_name;
/// Line being processed; 0 means no line is meant and none is printed.
extern std::uint32_t current_line;

/// Prints "\n<detail>\n" (when a detail is given), "<file>: <message>",
/// " on line <n>" (when current_line is not 0) and "\n" to standard output,
/// then ends the run.
[[noreturn]] void report_error(ErrorCode code, const char* detail = nullptr);
[[noreturn]] void report_error(ErrorCode code, const std::string& detail);

/// Ends the run after a report. The command line tool exits with status 1
/// (flushing every open stream); tests and the fuzz target install a handler
/// that throws instead, so error paths can run in-process.
[[noreturn]] void end_run();
using EndRunHandler = void (*)();
/// Replaces what end_run does; the handler must not return. Returns the old one.
EndRunHandler set_end_run_handler(EndRunHandler handler);
