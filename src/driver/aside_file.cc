#include "driver/aside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/paths.h"

namespace meridex {

namespace {

bool is_standard_stream(const struct stat& file) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) return true;
  }
  return false;
}

}  // namespace

AsideFile::~AsideFile() {
  if (!file_) return;
  if (error_ != 0 || discard_unfinished_) {
    // Already reported through failed(), or not to be kept unfinished.
    file_.reset();
    if (!aside_.empty() && !anonymous_) ::unlink(aside_.c_str());
    return;
  }
  std::string problem;
  if (!finish(problem)) std::fprintf(stderr, "meridex: %s\n", problem.c_str());
}

bool AsideFile::open(const std::string& path, std::string what, std::string& problem) {
  what_ = std::move(what);
  path_ = path;
  // The kernel follows the links: /dev/stdout names a pipe as well as a
  // file, and its link does not read as a path.
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && (!S_ISREG(info.st_mode) || is_standard_stream(info))) {
    // A device or a pipe cannot be replaced, nor can the file a shell
    // opened as standard output without losing what else goes there:
    // written as it is.
    file_.reset(std::fopen(path.c_str(), "w"));
  } else {
    target_ = link_target(path);
    aside_ = parent_of(target_) + "/." + name_of(target_) + ".XXXXXX";
    // The mode a file created by "w" would have, or the one it had.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A file without a name first: a run killed while writing leaves
    // nothing behind. Where the file system cannot make one, a named
    // temporary file.
    int fd = ::open(parent_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    anonymous_ = fd >= 0;
    if (!anonymous_) fd = ::mkstemp(aside_.data());
    if (fd >= 0 && ::fchmod(fd, exists ? info.st_mode & 07777 : 0666 & ~mask) == 0)
      file_.reset(::fdopen(fd, "w"));
    if (!file_) {
      const int reason = errno;
      if (fd >= 0) {
        ::close(fd);
        if (!anonymous_) ::unlink(aside_.c_str());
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
  // A file without a name gets one beside its place, then takes that place.
  if (error_ == 0 && anonymous_ && !name_anonymous(fileno(file))) error_ = errno;
  if (std::fclose(file) != 0 && error_ == 0) error_ = errno;
  if (error_ == 0 && !aside_.empty() && ::rename(aside_.c_str(), target_.c_str()) != 0) error_ = errno;
  if (error_ == 0) return true;
  if (!aside_.empty() && (!anonymous_ || named_)) ::unlink(aside_.c_str());
  problem = outcome();
  return false;
}

bool AsideFile::name_anonymous(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const std::string stem = aside_.substr(0, aside_.size() - 6);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    aside_ = stem + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, aside_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace meridex
