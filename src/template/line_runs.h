#pragma once
// Which template line each line of a scene's output came from, gathered as
// the pass writes: runs of consecutive output lines that came from
// consecutive template lines. Output lines end as povray ends them: at a
// line feed, a carriage return, or the two together; template lines at a
// line feed, as meridex counts them everywhere. An output line is said to
// come from the template line of its first byte; a value written by a
// marker comes from the marker's line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace meridex {

/// Output lines first_line .. first_line + count - 1 came from template
/// lines template_line .. template_line + count - 1 (all counted from 1).
struct LineRun {
  std::uint64_t first_line;
  std::uint64_t count;
  std::uint64_t template_line;
  bool operator==(const LineRun&) const = default;
};

/// The line runs of one scene's output.
class LineRuns {
 public:
  /// Starts afresh for the next scene.
  void clear() {
    runs_.clear();
    run_ = {1, 0, 0};
    line_ = 1;
    begun_ = false;
    after_return_ = false;
  }

  /// A run of the template copied as it is, bytes (not empty), which holds
  /// no carriage return: it begins on template line `line` and holds
  /// line_ends line feeds, so the lines after them are the template's next
  /// ones. Only its first and last bytes are looked at.
  void copied(std::uint64_t line, std::uint64_t line_ends, std::string_view bytes) {
    if (after_return_) {
      after_return_ = false;
      // A line feed right after a carriage return ends no second line.
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        ++line;
        --line_ends;
        if (bytes.empty()) return;
      }
    }
    if (!begun_) begin(line);
    if (line_ends == 0) return;
    ++line_;
    // Each line feed but one that ends the piece begins a line within it.
    const bool ends_line = bytes.back() == '\n';
    const std::uint64_t begun = ends_line ? line_ends - 1 : line_ends;
    if (begun > 0) {
      begin(line + 1);
      run_.count += begun - 1;
    }
    line_ += line_ends - 1;
    begun_ = !ends_line;
  }

  /// Whether writing bytes changes the runs: false for the usual value
  /// written inside a line, so that its line need not be found.
  bool changed_by(std::string_view bytes) const {
    return !bytes.empty() && (!begun_ || after_return_ || bytes.find_first_of("\r\n") != std::string_view::npos);
  }

  /// Other bytes written on template line `line`, looked at one by one: a
  /// value (a text may hold a carriage return), or bytes of the template
  /// that were not copied as a run; of_template: its line feeds are the
  /// template's.
  void written(std::uint64_t line, std::string_view bytes, bool of_template) {
    for (const char c : bytes) {
      if (c == '\n') {
        if (!after_return_) end_line(line);
        if (of_template) ++line;
      } else if (c == '\r') {
        end_line(line);
      } else if (!begun_) {
        begin(line);
      }
      after_return_ = c == '\r';
    }
  }

  /// Hands the runs to `to` in pieces of `piece` as the pass makes them,
  /// so that a scene of millions of lines needs no room for them all; runs
  /// then gives those not handed on yet. For every scene from now on.
  void hand_on(std::function<void(const std::vector<LineRun>&)> to, std::size_t piece = 4096) {
    hand_on_ = std::move(to);
    piece_ = piece;
  }

  /// Every run of the scene (not handed on), once its pass is over.
  const std::vector<LineRun>& runs() {
    if (run_.count > 0) {
      runs_.push_back(run_);
      run_.count = 0;
    }
    return runs_;
  }

 private:
  // Output line line_ begins with a byte from template line `line`.
  void begin(std::uint64_t line) {
    if (run_.count > 0 && run_.first_line + run_.count == line_ && run_.template_line + run_.count == line) {
      ++run_.count;
    } else {
      if (run_.count > 0) keep(run_);
      run_ = {line_, 1, line};
    }
    begun_ = true;
  }

  void keep(const LineRun& run) {
    runs_.push_back(run);
    if (hand_on_ && runs_.size() >= piece_) {
      hand_on_(runs_);
      runs_.clear();
    }
  }

  void end_line(std::uint64_t line) {
    if (!begun_) begin(line);
    ++line_;
    begun_ = false;
  }

  std::vector<LineRun> runs_;
  std::function<void(const std::vector<LineRun>&)> hand_on_;
  std::size_t piece_ = 0;
  // The run being extended, and the output line being written.
  LineRun run_{1, 0, 0};
  std::uint64_t line_ = 1;
  // Whether that line has a byte yet, and whether the last byte written
  // was a carriage return.
  bool begun_ = false;
  bool after_return_ = false;
};

}  // namespace meridex
