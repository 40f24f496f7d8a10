/*
 * Finds the #include "name" directives in povray scene text and follows them through the scene
 * folder, so that a frame's record changes when any file it reads changes. scan_includes walks the
 * text with skip_space and skip_string, so comments and strings hide directives.
 * IncludeTracker::inputs_hash calls reach on each name. reach normalizes the name and asks know to
 * stat, check, read and hash it, caching the result in known_. Missing names that stay inside the
 * folder collect in absent_; files outside it are warned about and never hashed.
 */
#include "render/scene_includes.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/hash.h"

namespace meridex {

namespace {

bool identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips blanks, line ends and comments from at; block comments nest, as
// povray reads them.
std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const char c = s[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++at;
    } else if (s.substr(at, 2) == "//") {
      at = s.find_first_of("\n\r", at);
      if (at == std::string_view::npos) return s.size();
    } else if (s.substr(at, 2) == "/*") {
      int depth = 0;
      while (at < s.size()) {
        if (s.substr(at, 2) == "/*") {
          ++depth;
          at += 2;
        } else if (s.substr(at, 2) == "*/") {
          at += 2;
          if (--depth == 0) break;
        } else {
          ++at;
        }
      }
    } else {
      break;
    }
  }
  return at;
}

// The end of the string whose opening quote is at `at`: after its closing
// quote, a backslash escaping the byte after it.
std::size_t skip_string(std::string_view s, std::size_t at) {
  for (++at; at < s.size(); ++at) {
    if (s[at] == '\\') {
      // Steps over the escaped byte, so \" inside a string does not close it.
      ++at;
    } else if (s[at] == '"') {
      return at + 1;
    }
  }
  return s.size();
}

bool plain_bytes(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

}  // namespace

std::vector<std::string> scan_includes(std::string_view s) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t next = skip_space(s, at);
    if (next != at) {
      at = next;
      continue;
    }
    if (s[at] == '"') {
      at = skip_string(s, at);
    } else if (s[at] == '#') {
      std::size_t word = at + 1;
      while (word < s.size() && (s[word] == ' ' || s[word] == '\t')) ++word;
      at = word;
      // The word must be exactly "include": "#includes" and "#include_x" fail the identifier
      // check. at was already moved past '#' and its blanks, so a failed match still makes
      // progress.
      if (s.substr(word, 7) != "include" || (word + 7 < s.size() && identifier_byte(s[word + 7]))) continue;
      at = skip_space(s, word + 7);
      if (at >= s.size() || s[at] != '"') continue;
      const std::size_t end = skip_string(s, at);
      // Holds only for a closed string, since an unclosed one stops at s.size(). An empty name (""
      // gives end == at + 2) is then refused by plain_bytes.
      if (end > at + 1 && s[end - 1] == '"') {
        const std::string_view name = s.substr(at + 1, end - at - 2);
        if (plain_bytes(name)) names.emplace_back(name);
      }
      at = end;
    } else {
      ++at;
    }
  }
  return names;
}

bool stays_inside(std::string_view name) {
  if (name.empty() || name[0] == '/') return false;
  for (const auto& part : std::filesystem::path(name))
    if (part == "..") return false;
  return true;
}

const IncludeTracker::Known& IncludeTracker::know(const std::string& name) {
  const auto found = known_.find(name);
  if (found != known_.end()) return found->second;
  // The entry is made before any check, so a name that is missing, not a regular file or outside
  // the folder is examined once and then stays untracked.
  Known& known = known_[name];
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    // Not in the scene folder: one of povray's own, found on its library
    // path, or one still to be written.
    if (errno == ENOENT || errno == ENOTDIR) {
      // Only names that may yet appear inside the folder are kept for watching.
      if (stays_inside(name)) absent_.insert(name);
      return known;
    }
    fail("cannot read " + name + ", which the scenes include: " + system_reason());
  }
  if (!S_ISREG(info.st_mode)) return known;
  char real[PATH_MAX];
  // realpath resolves links, so a name that stays inside as written but links elsewhere is caught
  // by comparing its real path with folder_, which ends in '/'.
  if (!stays_inside(name) || ::realpath(name.c_str(), real) == nullptr || !std::string(real).starts_with(folder_)) {
    warn_("the scenes include " + name +
          ", which is outside the folder of the scene files: a change to it is not noticed, and -S does not "
          "send it");
    return known;
  }
  Sha256 sha;
  std::string text;
  if (!read_file(name, text)) fail("cannot read " + name + ", which the scenes include: " + system_reason());
  sha.add(text);
  known.hash = sha.hex();
  known.includes = scan_includes(text);
  known.tracked = true;
  return known;
}

void IncludeTracker::reach(const std::string& name, std::set<std::string>& seen) {
  const std::string key = std::filesystem::path(name).lexically_normal().string();
  // The set stops include cycles: a file already in seen is not followed again.
  if (!seen.insert(key).second) return;
  const Known& known = know(key);
  if (!known.tracked) {
    // An untracked name leaves seen, so seen holds only hashed files and inputs_hash can look each
    // one up with known_.at.
    seen.erase(key);
    return;
  }
  for (const std::string& inner : known.includes) reach(inner, seen);
}

std::string IncludeTracker::inputs_hash(const std::string& options_hash, std::string_view scene,
                                        std::set<std::string>& reached) {
  std::set<std::string> seen;
  for (const std::string& name : scan_includes(scene)) reach(name, seen);
  // A scene that reaches no tracked file keeps the options hash unchanged.
  if (seen.empty()) return options_hash;
  Sha256 sha;
  sha.add(options_hash + "\n");
  // seen is a sorted set, so the same files give the same hash whatever order the scene reached
  // them in.
  for (const std::string& name : seen) {
    sha.add(name);
    // A NUL byte separates each name from its hash, keeping name and hash from running together.
    sha.add(std::string_view("\0", 1));
    sha.add(known_.at(name).hash + "\n");
  }
  reached.insert(seen.begin(), seen.end());
  return sha.hex();
}

}  // namespace meridex
