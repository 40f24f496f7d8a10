#include "driver/aside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/paths.h"

namespace meridex {

AsideFile::~AsideFile() {
  if (!file_) return;
  if (error_ != 0) {
    // Already reported through failed().
    file_.reset();
    if (!aside_.empty()) ::unlink(aside_.c_str());
    return;
  }
  std::string problem;
  if (!finish(problem)) std::fprintf(stderr, "meridex: %s\n", problem.c_str());
}

bool AsideFile::open(const std::string& path, std::string what, std::string& problem) {
  what_ = std::move(what);
  path_ = path;
  target_ = link_target(path);
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe cannot be replaced: written as it is.
    file_.reset(std::fopen(path.c_str(), "w"));
  } else {
    aside_ = parent_of(target_) + "/." + name_of(target_) + ".XXXXXX";
    const int fd = ::mkstemp(aside_.data());
    // The mode a file created by "w" would have, or the one it had.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (fd >= 0 && ::fchmod(fd, exists ? info.st_mode & 07777 : 0666 & ~mask) == 0)
      file_.reset(::fdopen(fd, "w"));
    if (!file_) {
      const int reason = errno;
      if (fd >= 0) {
        ::close(fd);
        ::unlink(aside_.c_str());
      }
      aside_.clear();
      errno = reason;
    }
  }
  if (!file_) {
    problem = "cannot write " + what_ + " " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void AsideFile::put(std::string_view bytes) {
  if (error_ == 0 && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
    error_ = errno ? errno : EIO;
}

std::string AsideFile::outcome() const {
  return "cannot write " + what_ + " " + path_ + ": " + std::strerror(error_) +
         (aside_.empty() ? "; what it holds is incomplete" : "; " + path_ + " was left as it was");
}

bool AsideFile::failed(std::string& problem) const {
  if (error_ == 0) return false;
  problem = outcome();
  return true;
}

bool AsideFile::finish(std::string& problem) {
  std::FILE* file = file_.release();
  if (error_ == 0 && std::fflush(file) != 0) error_ = errno;
  if (error_ == 0 && !aside_.empty() && ::fsync(fileno(file)) != 0) error_ = errno;
  if (std::fclose(file) != 0 && error_ == 0) error_ = errno;
  if (error_ == 0 && !aside_.empty() && ::rename(aside_.c_str(), target_.c_str()) != 0) error_ = errno;
  if (error_ == 0) return true;
  if (!aside_.empty()) ::unlink(aside_.c_str());
  problem = outcome();
  return false;
}

}  // namespace meridex
