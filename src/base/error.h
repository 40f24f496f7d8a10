#pragma once
// Errors end a run. One is raised as a value where it is found, carrying
// where the run was, and caught once at the driver's entry, which prints it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meridex {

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
  ERR_COUNT,
};

/// The fixed message of each code.
inline constexpr std::array<const char*, ERR_COUNT> error_messages = {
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
static_assert(error_messages.back() != nullptr, "one message per code");

/// Tells the line a pass has reached when an error needs it, so that a pass
/// need not count lines as it goes.
class LineCounter {
 public:
  virtual std::uint32_t line() const = 0;

 protected:
  ~LineCounter() = default;
};

/// Where a run is: the file being processed and the line in it (0: no line
/// is meant). While counter is set, it gives the line instead.
struct Where {
  std::string file;
  std::uint32_t line = 0;
  const LineCounter* counter = nullptr;
};

/// One error, as reported.
struct Error {
  ErrorCode code = ERR_NONE;
  std::optional<std::string> detail;
  std::string file;
  std::uint32_t line = 0;
  /// A line for standard error beside the report, such as the definition at
  /// fault with its file and line ("walk.var:3: ..."); empty when none.
  std::string note;
  /// A second such line: how to mend a common mistake; empty when none.
  std::string hint;
};

/// Throws the error found at where.
[[noreturn]] void raise(const Where& where, ErrorCode code);
[[noreturn]] void raise(const Where& where, ErrorCode code, std::string_view detail);
/// The same with a hint for standard error.
[[noreturn]] void raise_hinted(const Where& where, ErrorCode code, std::string_view detail,
                               std::string hint);

/// The report of an error: "\n<detail>\n" when there is a detail, then
/// "<file>: <message>", " on line <n>" when there is a line, and "\n".
std::string report_text(const Error& error);

}  // namespace meridex
