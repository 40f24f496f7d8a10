#pragma once
// The line map (--line-map): for every frame written, which template line
// each of its lines came from, as line runs, one per text line:
//
//   # meridex line map 1: FRAME FIRST_LINE COUNT TEMPLATE_LINE
//   0 1 2 1
//   0 3 1 6
//
// "0 1 2 1": lines 1 and 2 of frame 0 (R_0.pov) came from template lines 1
// and 2; "0 3 1 6": its line 3 from template line 6. Lines are counted as
// LineRuns counts them. Frames come in the order written and each frame's
// runs in order of their lines; a frame without a byte has none.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "template/line_runs.h"

namespace meridex {

/// The first line of every line map, with its line feed.
inline constexpr char LINE_MAP_HEADER[] = "# meridex line map 1: FRAME FIRST_LINE COUNT TEMPLATE_LINE\n";

/// The lines of the map for one frame's runs.
std::string line_map_records(std::int64_t frame, const std::vector<LineRun>& runs);

/// A line map read back, for reporting a place in a frame as the template
/// line to edit.
class LineMap {
 public:
  /// Takes the text of a map; false with problem ("line 3: ...") when it is
  /// not one, and then nothing is kept.
  bool parse(std::string_view text, std::string& problem);
  /// parse for the file at path; false with problem (the system's reason)
  /// when it cannot be read.
  bool read(const std::string& path, std::string& problem);
  /// The template line that line `line` of frame `frame` came from; 0 when
  /// the map has no such line.
  std::uint64_t template_line(std::int64_t frame, std::uint64_t line) const;

 private:
  struct Entry {
    std::int64_t frame;
    LineRun run;
  };
  std::vector<Entry> entries_;
};

}  // namespace meridex
