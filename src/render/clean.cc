#include "render/clean.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "driver/paths.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/hash.h"

namespace meridex {

std::int64_t frame_of_name(std::string_view name, std::string_view base, std::string_view ending, bool padded) {
  if (!name.starts_with(base) || !name.ends_with(ending) || name.size() <= base.size() + 1 + ending.size() ||
      name[base.size()] != '_')
    return -1;
  const std::string_view digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - ending.size());
  if (!padded && digits.size() > 1 && digits[0] == '0') return -1;
  std::int64_t k = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() < '0' || digits.front() > '9')
    return -1;
  return k;
}

namespace {

// The names in folder that are BASE_K ENDING with K past the last frame,
// each with its frame, as the folder's own path joined with the name.
void past_last(const std::string& folder, std::string_view base, std::string_view ending, bool padded,
               std::int64_t n, std::vector<std::pair<std::int64_t, std::string>>& found) {
  // The names first, then the removals: the folder is not changed while it
  // is read.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) fail("--clean: cannot read the folder " + folder + ": " + system_reason());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    const std::int64_t k = frame_of_name(name, base, ending, padded);
    if (k >= n) found.emplace_back(k, folder == "." ? std::string(name) : folder + "/" + std::string(name));
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    errno = read_error;
    fail("--clean: cannot read the folder " + folder + ": " + system_reason());
  }
}

}  // namespace

void clean_past_last(Round& run) {
  const auto n = static_cast<std::int64_t>(run.frames.size());
  std::vector<std::pair<std::int64_t, std::string>> found;
  past_last(".", run.base, ".pov", false, n, found);
  const std::size_t scenes = found.size();
  // The images are where this run puts them: the root's folder or --images.
  const std::string stem = output_path(run, "");
  past_last(parent_of(stem), name_of(stem), ".png", run.options.pad, n, found);
  // Each found name knows whether it is a scene file or an image.
  std::vector<std::pair<std::pair<std::int64_t, std::string>, bool>> all;
  for (std::size_t i = 0; i < found.size(); ++i) all.push_back({found[i], i < scenes});
  std::sort(all.begin(), all.end());
  Sha256 sha;
  for (const auto& [frame_name, is_scene] : all) {
    const auto& [k, name] = frame_name;
    // lstat: a link is not followed, and only a plain file is the run's.
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) fail("--clean: cannot read " + name + ": " + system_reason());
    if (!S_ISREG(info.st_mode)) {
      complain("--clean: " + name + " is left alone: it is not a plain file");
      continue;
    }
    // A name alone does not make a file the run's: only the image the
    // record holds for that frame, or the scene it was rendered from, is.
    const auto entry = run.record->entries().find(k);
    const bool made = entry != run.record->entries().end() &&
                      (is_scene ? hash_file(sha, name) == entry->second.scene_hash
                                : identity_of(info) == entry->second.image);
    if (!made) {
      complain("--clean: " + name + " is left alone: not a file a run made");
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
