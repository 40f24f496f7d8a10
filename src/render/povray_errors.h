#pragma once
// povray's report on a frame that did not render, made into something the
// user can act on: the lines about the scene, its places in the frame file
// given as template lines, and frames that failed the same way reported
// together.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace meridex {

/// The lines of povray's output about the scene: those after its "Stream
/// to console" lines (the last 30 when there are none), without its
/// "====" headers and trailing blank lines, each line povray wrapped joined
/// to the line it continues.
std::vector<std::string> povray_lines(std::string_view output);

/// A line with its "File 'NAME' line N:" places rewritten where NAME is
/// one of scene_names: as "TEMPLATE line T:" with T = template_line(N),
/// kept as they are where template_line gives 0.
std::string map_places(const std::string& line, const std::vector<std::string>& scene_names,
                       const std::string& template_name, const std::function<std::uint64_t(std::uint64_t)>& template_line);

/// The line of povray's report that says what went wrong: the first that
/// names an error (a certain one before a possible one), else the first
/// that says something failed, else the first one; never a line about its
/// configuration files, which it prints on every run. Empty for no lines.
std::string povray_headline(const std::vector<std::string>& lines);

/// Frame numbers in increasing order written as ranges: "3-37, 40, 42-45".
std::string frame_ranges(const std::vector<std::int64_t>& frames);

/// One way of failing: the reason, povray's (mapped) lines, the line that
/// names the error, and the frames it hit in the order they failed.
struct FailureGroup {
  std::string reason;
  std::string headline;
  std::vector<std::string> lines;
  std::vector<std::int64_t> frames;
};

/// Failed frames gathered by what went wrong.
class FailureGroups {
 public:
  /// Adds frame k with its reason and (mapped) lines; true when no frame
  /// before it failed this way.
  bool add(std::int64_t k, const std::string& reason, const std::vector<std::string>& lines);
  /// One line per way of failing, in the order first seen: "frames 3-37
  /// (REASON): HEADLINE", with povray_headline's line.
  std::vector<std::string> summary() const;
  /// The groups in the order first seen (the job page lists them).
  const std::vector<FailureGroup>& groups() const { return groups_; }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<FailureGroup> groups_;
};

}  // namespace meridex
