#include "render/made.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "render/failure.h"
#include "render/scene_includes.h"

namespace meridex {

void MadeStamps::load() {
  stamps_.clear();
  std::string text;
  if (!read_file(path_, text)) {
    if (errno == ENOENT) return;
    fail("cannot read " + path_ + ": " + system_reason());
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    char kind[64];
    char inputs[65];
    long long bytes = 0, sec = 0, nsec = 0;
    unsigned long long inode = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%63s %64s %lld %lld.%9lld %llu%n", kind, inputs, &bytes, &sec, &nsec, &inode,
                    &used) != 6 ||
        static_cast<std::size_t>(used) != line.size())
      continue;
    stamps_[kind] = Stamp{inputs, ImageIdentity{bytes, sec, nsec, inode}};
  }
}

bool MadeStamps::current(const std::string& kind, const std::string& inputs, const std::string& target) const {
  const auto found = stamps_.find(kind);
  struct stat info {};
  return found != stamps_.end() && found->second.inputs == inputs && ::stat(target.c_str(), &info) == 0 &&
         identity_of(info) == found->second.file;
}

void MadeStamps::note(const std::string& kind, const std::string& inputs, const std::string& target,
                      const std::string& scratch_path) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) fail("cannot read " + target + ": " + system_reason());
  stamps_[kind] = Stamp{inputs, identity_of(info)};
  std::string text;
  for (const auto& [name, stamp] : stamps_) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %s %lld %lld.%09lld %llu\n", name.c_str(), stamp.inputs.c_str(),
                  static_cast<long long>(stamp.file.bytes), static_cast<long long>(stamp.file.mtime_sec),
                  static_cast<long long>(stamp.file.mtime_nsec), static_cast<unsigned long long>(stamp.file.inode));
    text += line;
  }
  Descriptor fd(::open(scratch_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) fail("cannot write " + scratch_path + ": " + system_reason());
  write_all(fd.get(), text, scratch_path);
  if (::fsync(fd.get()) != 0 || !fd.close()) fail("cannot write " + scratch_path + ": " + system_reason());
  if (::rename(scratch_path.c_str(), path_.c_str()) != 0) fail("cannot replace " + path_ + ": " + system_reason());
}

}  // namespace meridex
