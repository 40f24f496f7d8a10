#include "driver/table_guard.h"

#include <dirent.h>

#include <memory>

#include "base/chars.h"
#include "driver/paths.h"

namespace meridex {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether name is "<base>_<k>.pov" with k written as frame names are
// written (no leading zero) and below frames.
bool is_frame_name(const std::string& name, const std::string& base, std::int64_t frames) {
  const std::string head = base + "_";
  const std::string tail = ".pov";
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return false;
  std::int64_t k = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return false;
    k = 10 * k + (c - '0');
  }
  return k < frames;
}

// A frame's name as the run writes it: in the root's directory.
std::string frame_path(const std::string& root, const std::string& name) {
  return root.find('/') == std::string::npos ? name : parent_of(root) + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool same_place(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  // A device or a pipe is written directly, and may take both.
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
    return same_file(first, second) && S_ISREG(first.st_mode);
  const std::string first_target = link_target(a);
  const std::string second_target = link_target(b);
  return name_of(first_target) == name_of(second_target) && ::stat(parent_of(first_target).c_str(), &first) == 0 &&
         ::stat(parent_of(second_target).c_str(), &second) == 0 && same_file(first, second);
}

std::string table_conflict(const std::string& path, const std::vector<InputFile>& inputs,
                           const std::string& root, std::int64_t frames) {
  struct stat table {};
  const bool exists = ::stat(path.c_str(), &table) == 0;
  if (exists)
    for (const InputFile& input : inputs)
      if (same_file(table, input.id)) return path + " would write over " + input.what;

  const std::string frame_dir = parent_of(root);
  const std::string base = name_of(root);
  // A frame not yet written is known by its place: its directory and name.
  const std::string target = link_target(path);
  struct stat table_dir {}, frames_dir {};
  if (is_frame_name(name_of(target), base, frames) && ::stat(parent_of(target).c_str(), &table_dir) == 0 &&
      ::stat(frame_dir.c_str(), &frames_dir) == 0 && same_file(table_dir, frames_dir))
    return path + " would write over frame " + frame_path(root, name_of(target)) + " of this run";
  // One written before, by any link to it; or a link, dangling until the
  // table is made, that writing the frame would follow to the table.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(frame_dir.c_str()));
  if (!dir) return "";
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_frame_name(name, base, frames)) continue;
    struct stat frame {};
    const std::string frame_name = frame_path(root, name);
    const bool written = ::stat(frame_name.c_str(), &frame) == 0;
    if ((written && exists && same_file(frame, table)) ||
        (!written && same_place(frame_name, path)))
      return path + " would write over frame " + frame_name + " of this run";
  }
  return "";
}

}  // namespace meridex
