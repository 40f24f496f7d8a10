#pragma once
// Which template line each line of a scene's output came from, gathered as
// the pass writes: runs of consecutive output lines that came from
// consecutive template lines. Lines end at a line feed, in the output as in
// the template. An output line is said to come from the template line of
// its first byte; a value written by a marker comes from the marker's line.

#include <cstdint>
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
  }

  /// Bytes written that stand at template line `line` and hold `line_ends`
  /// line feeds, each the template's own (so the lines after them are the
  /// template's next ones); ends_line: the last byte is one. No bytes: no
  /// call.
  void piece(std::uint64_t line, std::uint64_t line_ends, bool ends_line) {
    if (!begun_) begin(line);
    if (line_ends == 0) return;
    ++line_;
    // Each line feed but one that ends the piece begins a line within it.
    const std::uint64_t begun = ends_line ? line_ends - 1 : line_ends;
    if (begun > 0) {
      begin(line + 1);
      run_.count += begun - 1;
    }
    line_ += line_ends - 1;
    begun_ = !ends_line;
  }

  /// Whether the output line being written has a byte yet: a value written
  /// then needs no piece.
  bool begun() const { return begun_; }

  /// Every run of the scene, once its pass is over.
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
      if (run_.count > 0) runs_.push_back(run_);
      run_ = {line_, 1, line};
    }
    begun_ = true;
  }

  std::vector<LineRun> runs_;
  // The run being extended, and the output line being written.
  LineRun run_{1, 0, 0};
  std::uint64_t line_ = 1;
  bool begun_ = false;
};

}  // namespace meridex
