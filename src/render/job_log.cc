/*
 * Reads GNU parallel's job log while it grows: fresh rereads the whole file on each call and
 * parses only what lies past read_. read_ moves past each complete line, so a line still being
 * written is read again on a later call. parse_job_log_line splits a line on tabs and fills an
 * attempt only when every numeric field reads whole.
 */
#include "render/job_log.h"

#include <algorithm>
#include <charconv>

#include "render/files.h"

namespace meridex {

namespace {

// parallel pads its numbers with blanks.
template <typename T>
bool number(std::string_view text, T& value) {
  // Strips the blanks on both sides: "  1.250" becomes "1.250"; a field of blanks only becomes
  // empty and fails.
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  text.remove_suffix(text.size() - std::min(text.find_last_not_of(' ') + 1, text.size()));
  return parse_number(text, value);
}

}  // namespace

bool parse_job_log_line(std::string_view line, LoggedAttempt& attempt) {
  std::vector<std::string_view> f;
  // Stops after eight fields, so the command and any tabs in it are never read.
  for (std::size_t at = 0; f.size() < 8;) {
    const std::size_t tab = line.find('\t', at);
    f.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  // The host is set last, through the comma, only once every number has read.
  return f.size() == 8 && number(f[0], attempt.seq) && number(f[3], attempt.seconds) &&
         number(f[6], attempt.exitval) && number(f[7], attempt.signal) && !f[1].empty() &&
         (attempt.host = std::string(f[1]), true);
}

std::vector<LoggedAttempt> JobLog::fresh() {
  std::vector<LoggedAttempt> out;
  const std::string text = read_small_file(path_);
  for (;;) {
    const std::size_t end = text.find('\n', read_);
    // No newline means the last line is not finished: read_ stays before it.
    if (end == std::string::npos) break;
    LoggedAttempt attempt;
    if (parse_job_log_line(std::string_view(text).substr(read_, end - read_), attempt)) out.push_back(attempt);
    // Advanced for lines that do not parse too, so the header is read only once.
    read_ = end + 1;
  }
  return out;
}

}  // namespace meridex
