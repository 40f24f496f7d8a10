/*
 * Turns povray's output for a failed frame into a short report. povray_lines keeps the lines about
 * the scene, map_places rewrites places in the generated frame file as template lines, and
 * povray_headline picks the line that names the error. FailureGroups puts frames with identical
 * reason and lines into one group. It keeps a map from that key to an index into a vector, so
 * groups stay in first-seen order, and summary lists each group's frames through frame_ranges.
 */
#include "render/povray_errors.h"

#include <algorithm>
#include <charconv>

namespace meridex {

std::vector<std::string> povray_lines(std::string_view output) {
  // povray's banner, credits and options end with its "... Stream to
  // console" lines; what it says about the scene follows them. Its '===='
  // headers come from another thread, in no fixed place, and are left out.
  std::vector<std::string> lines;
  // Each "Stream to console" line clears what was gathered, so only lines after the last one
  // remain.
  bool seen = false;
  for (std::size_t at = 0; at < output.size();) {
    // With no newline left, find gives npos and min turns it into the end, so a final unterminated
    // line is still taken; at then passes the end.
    const std::size_t end = std::min(output.find('\n', at), output.size());
    std::string_view line = output.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("Stream to console") != std::string_view::npos) {
      lines.clear();
      seen = true;
    } else if (line.starts_with("====")) {
    } else if (seen && line.size() > 1 && line[0] == ' ' && line[1] != ' ' && !lines.empty() &&
               !lines.back().empty()) {
      // povray wraps its messages at 80 columns, going on after one blank.
      lines.back() += line;
    } else {
      // Lines before any banner are never joined, because the wrap rule needs seen.
      lines.emplace_back(line);
    }
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos) lines.pop_back();
  if (!seen && lines.size() > 30) lines.erase(lines.begin(), lines.end() - 30);
  return lines;
}

std::string map_places(const std::string& line, const std::vector<std::string>& scene_names,
                       const std::string& template_name,
                       const std::function<std::uint64_t(std::uint64_t)>& template_line) {
  static constexpr std::string_view opening = "File '";
  static constexpr std::string_view middle = "' line ";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    // Each pass looks for the next "File '" from at; text not rewritten is copied through
    // unchanged.
    const std::size_t start = line.find(opening, at);
    if (start == std::string::npos) break;
    const std::size_t name_start = start + opening.size();
    const std::size_t name_end = line.find(middle, name_start);
    if (name_end == std::string::npos) break;
    const std::size_t digits = name_end + middle.size();
    std::uint64_t number = 0;
    // With no digits, from_chars reports an error and the place is left as it is.
    const auto [end, error] = std::from_chars(line.data() + digits, line.data() + line.size(), number);
    const std::size_t after = static_cast<std::size_t>(end - line.data());
    const std::string name = line.substr(name_start, name_end - name_start);
    std::uint64_t mapped = 0;
    // A place counts only when a number parses, is followed directly by ':' and names a scene
    // file; a template_line result of 0 also keeps the original.
    if (error == std::errc() && after < line.size() && line[after] == ':' &&
        std::find(scene_names.begin(), scene_names.end(), name) != scene_names.end())
      mapped = template_line(number);
    if (mapped == 0) {
      // Copies through the opening "File '" and searches again from the name, so the text stays
      // and the loop moves on.
      out.append(line, at, name_start - at);
      at = name_start;
      continue;
    }
    out.append(line, at, start - at);
    out += template_name + " line " + std::to_string(mapped);
    at = after;
  }
  out.append(line, at);
  return out;
}

std::string frame_ranges(const std::vector<std::int64_t>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(frames[i]);
    if (j > i) text += "-" + std::to_string(frames[j]);
    i = j + 1;
  }
  return text;
}

std::string povray_headline(const std::vector<std::string>& lines) {
  // povray's "Possible Parse Error" is a guess; the error itself follows.
  const auto about_configuration = [](const std::string& l) {
    return l.starts_with("povray: cannot open the") && l.find("configuration file") != std::string::npos;
  };
  const auto first = [&](auto wanted) {
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return !about_configuration(l) && wanted(l); });
    return line == lines.end() ? std::string() : *line;
  };
  // The passes are tried in order, each skipping the configuration-file lines.
  std::string headline = first([](const std::string& l) {
    return l.find("Error") != std::string::npos && l.find("Possible") == std::string::npos;
  });
  // "rror" also matches lowercase "error" and the "Possible" lines the first pass passed over.
  if (headline.empty()) headline = first([](const std::string& l) { return l.find("rror") != std::string::npos; });
  if (headline.empty())
    headline = first([](const std::string& l) { return l.find("ailed") != std::string::npos; });
  if (headline.empty())
    headline = first([](const std::string& l) { return l.find_first_not_of(" \t") != std::string::npos; });
  return headline;
}

bool FailureGroups::add(std::int64_t k, const std::string& reason, const std::vector<std::string>& lines) {
  std::string key = reason;
  // Reason and lines joined by newlines form the key, so only frames with the same reason and
  // identical lines share a group.
  for (const std::string& line : lines) key += "\n" + line;
  // emplace leaves an existing key alone and returns its index; a new key gets the next slot of
  // groups_.
  const auto [found, fresh] = index_.emplace(key, groups_.size());
  if (fresh) {
    FailureGroup group{reason, {}, lines, {}};
    group.headline = povray_headline(lines);
    groups_.push_back(std::move(group));
  }
  groups_[found->second].frames.push_back(k);
  return fresh;
}

std::vector<std::string> FailureGroups::summary() const {
  std::vector<std::string> out;
  // Each group is copied, so sorting its frames leaves groups_ in failure order.
  for (FailureGroup group : groups_) {
    std::sort(group.frames.begin(), group.frames.end());
    out.push_back((group.frames.size() == 1 ? "frame " : "frames ") + frame_ranges(group.frames) + " (" +
                  group.reason + ")" + (group.headline.empty() ? "" : ": " + group.headline));
  }
  return out;
}

}  // namespace meridex
