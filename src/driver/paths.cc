/*
 * Splits paths at their last slash and follows symbolic links one step at a time, with relative
 * targets resolved from the link's own directory.
 */
#include "driver/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace meridex {

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/" rather than an empty string; "d/e/f" gives "d/e".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string next_link(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  // A result filling the whole buffer may be cut short, so it counts as no link.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return "";
  const std::string to(target, static_cast<std::size_t>(n));
  return to.front() == '/' ? to : parent_of(path) + "/" + to;
}

std::string link_target(std::string path) {
  // The bound ends a loop of links that point at each other.
  for (int links = 0; links < 40; ++links) {
    std::string next = next_link(path);
    if (next.empty()) break;
    path = std::move(next);
  }
  return path;
}

}  // namespace meridex
