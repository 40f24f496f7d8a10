/*
 * Writes and reads the line map. line_map_records formats one frame's runs as "FRAME FIRST_LINE
 * COUNT TEMPLATE_LINE" lines; LineMap::parse checks the header and every line and keeps entries
 * ordered by frame, then first line, with no overlap; template_line finds a line's run by binary
 * search and offsets into it. read loads a whole file and reports parse problems with the path in
 * place of "line".
 */
#include "driver/line_map.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/file.h"

namespace meridex {

namespace {

// A number of the map: digits only, as written.
bool take_number(std::string_view& text, std::uint64_t& value) {
  // Only a digit may begin a number, and a value past the uint64 range fails the line.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take_blank(std::string_view& text) {
  if (text.empty() || text[0] != ' ') return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

// Frame 0 with the run {3, 1, 6} gives "0 3 1 6\n"; the header is not included.
std::string line_map_records(std::int64_t frame, const std::vector<LineRun>& runs) {
  std::string text;
  const std::string head = std::to_string(frame) + " ";
  for (const LineRun& run : runs)
    text += head + std::to_string(run.first_line) + " " + std::to_string(run.count) + " " +
            std::to_string(run.template_line) + "\n";
  return text;
}

bool LineMap::parse(std::string_view text, std::string& problem) {
  entries_.clear();
  const std::string_view header(LINE_MAP_HEADER);
  if (!text.starts_with(header)) {
    problem = "line 1: not a meridex line map";
    return false;
  }
  text.remove_prefix(header.size());
  std::uint64_t number = 1;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed is still taken, and a final line feed leaves nothing, so no
    // empty record follows it; an empty line in between fails as ill-formed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::uint64_t frame = 0;
    LineRun run{};
    // frame is cast to int64 below, hence the bound; a zero first line, count or template line is
    // rejected.
    const bool well_formed = take_number(line, frame) && take_blank(line) && take_number(line, run.first_line) &&
                             take_blank(line) && take_number(line, run.count) && take_blank(line) &&
                             take_number(line, run.template_line) && line.empty() && frame <= INT64_MAX &&
                             run.first_line > 0 && run.count > 0 && run.template_line > 0;
    // Runs in order, apart, so that a line is found by its place.
    const Entry* last = entries_.empty() ? nullptr : &entries_.back();
    // The subtraction is unsigned, so first_line must also exceed the last one. After "0 1 2 1",
    // "0 3 ..." is in order but "0 2 ..." overlaps; a smaller first line would wrap to a large
    // difference without the second test.
    const bool in_order = !last || static_cast<std::int64_t>(frame) > last->frame ||
                          (static_cast<std::int64_t>(frame) == last->frame &&
                           run.first_line - last->run.first_line >= last->run.count &&
                           run.first_line > last->run.first_line);
    if (!well_formed || !in_order) {
      problem = "line " + std::to_string(number) +
                (well_formed ? ": out of order" : ": not FRAME FIRST_LINE COUNT TEMPLATE_LINE");
      // On failure nothing is kept, even the lines already read.
      entries_.clear();
      return false;
    }
    entries_.push_back({static_cast<std::int64_t>(frame), run});
  }
  return true;
}

bool LineMap::read(const std::string& path, std::string& problem) {
  File file(std::fopen(path.c_str(), "r"));
  std::string text;
  if (file) {
    char block[1 << 16];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, n);
  }
  if (!file || std::ferror(file.get())) {
    problem = "cannot read the line map " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!parse(text, problem)) {
    problem = path + ":" + problem.substr(sizeof "line " - 1);
    return false;
  }
  return true;
}

std::uint64_t LineMap::template_line(std::int64_t frame, std::uint64_t line) const {
  // The last run that begins at or before the line.
  const auto after = std::upper_bound(entries_.begin(), entries_.end(), std::pair(frame, line),
                                      [](const std::pair<std::int64_t, std::uint64_t>& place, const Entry& entry) {
                                        return place.first < entry.frame ||
                                               (place.first == entry.frame && place.second < entry.run.first_line);
                                      });
  if (after == entries_.begin()) return 0;
  const Entry& entry = *(after - 1);
  if (entry.frame != frame || line - entry.run.first_line >= entry.run.count) return 0;
  return entry.run.template_line + (line - entry.run.first_line);
}

}  // namespace meridex
