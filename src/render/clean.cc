#include "render/clean.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "render/failure.h"

namespace meridex {

std::int64_t frame_of_name(std::string_view name, std::string_view base, std::string_view ending) {
  if (!name.starts_with(base) || !name.ends_with(ending) || name.size() <= base.size() + 1 + ending.size() ||
      name[base.size()] != '_')
    return -1;
  const std::string_view digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - ending.size());
  if (digits.size() > 1 && digits[0] == '0') return -1;
  std::int64_t k = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() < '0' || digits.front() > '9')
    return -1;
  return k;
}

void clean_past_last(Round& run) {
  const auto n = static_cast<std::int64_t>(run.frames.size());
  // The names first, then the removals: the folder is not changed while it
  // is read.
  std::vector<std::pair<std::int64_t, std::string>> found;
  DIR* folder = ::opendir(".");
  if (folder == nullptr) fail("--clean: cannot read the folder of the scene files: " + system_reason());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    for (const char* ending : {".pov", ".png"}) {
      const std::int64_t k = frame_of_name(name, run.base, ending);
      if (k >= n) found.emplace_back(k, std::string(name));
    }
  }
  const int read_error = errno;
  ::closedir(folder);
  if (read_error != 0) {
    errno = read_error;
    fail("--clean: cannot read the folder of the scene files: " + system_reason());
  }
  std::sort(found.begin(), found.end());
  for (const auto& [k, name] : found) {
    // lstat: a link is not followed, and only a plain file is the run's.
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) fail("--clean: cannot read " + name + ": " + system_reason());
    if (!S_ISREG(info.st_mode)) {
      complain("--clean: " + name + " is left alone: it is not a plain file");
      continue;
    }
    if (::unlink(name.c_str()) != 0) fail("--clean: cannot remove " + name + ": " + system_reason());
    say(run, "removed " + name + " (past the last frame, " + std::to_string(n - 1) + ")");
  }
  const std::vector<std::int64_t> forgotten = run.record->forget_from(n);
  if (forgotten.empty()) return;
  run.record->compact(run.scratch->at("record"));
  say(run, std::string("removed the lines of ") + (forgotten.size() == 1 ? "frame " : "frames ") + frame_ranges(forgotten) +
               " from " + run.record->path());
}

}  // namespace meridex
