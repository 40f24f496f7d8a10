#pragma once
// The one error value of a render run: thrown where something cannot go on,
// caught once by render_main, which cleans up, prints it and exits with it.

#include <string>
#include <utility>

namespace meridex {

struct RenderFailure {
  /// The exit status: 1 for a failure, 2 for a wrong command line, 128 plus
  /// the signal for a stop.
  int status = 1;
  /// The message without the program's prefix; empty when everything has
  /// been said already.
  std::string message;
};

/// Throws a failure with status 1.
[[noreturn]] inline void fail(std::string message) { throw RenderFailure{1, std::move(message)}; }

/// The system's reason for the last failed call (strerror of errno).
std::string system_reason();

/// "1 frame", "2 frames": a count and a noun that agrees with it.
std::string count_of(long long n, const std::string& noun);

}  // namespace meridex
