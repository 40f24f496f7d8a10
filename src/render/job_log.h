#pragma once
// GNU parallel's job log, read while parallel runs: one line per attempt
// that ended, "Seq Host Starttime JobRuntime Send Receive Exitval Signal
// Command", tab-separated, after a header line.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meridex {

struct LoggedAttempt {
  std::size_t seq = 0;
  std::string host;
  double seconds = 0;
  int exitval = 0;
  int signal = 0;
};

/// Reads one line (without its newline); false for the header and for a
/// line that does not read whole.
bool parse_job_log_line(std::string_view line, LoggedAttempt& attempt);

class JobLog {
 public:
  explicit JobLog(std::string path) : path_(std::move(path)) {}
  /// The attempts logged since the last call, whole lines only.
  std::vector<LoggedAttempt> fresh();

 private:
  std::string path_;
  std::size_t read_ = 0;
};

}  // namespace meridex
