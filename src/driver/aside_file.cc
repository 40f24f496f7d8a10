#include "driver/aside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/paths.h"

namespace meridex {

namespace {

// N of a name ".../fd/N", or -1.
int descriptor_number(std::string_view digits) {
  int fd = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  return ec == std::errc() && end == digits.data() + digits.size() ? fd : -1;
}

// The descriptor of this process that path stands for, or -1: one named
// through /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N (the
// kernel would open its file anew, from the start, emptied), or standard
// output or error when path is their file, which the shell opened for us.
int descriptor_named(const std::string& path, const struct stat* file) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  std::string at = path;
  for (int links = 0; links < 40 && !at.empty(); ++links) {
    int fd = at == "/dev/stdin" ? 0 : at == "/dev/stdout" ? 1 : at == "/dev/stderr" ? 2 : -1;
    for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own})
      if (at.starts_with(folder))
        fd = descriptor_number(std::string_view(at).substr(folder.size()));
    if (fd >= 0) return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
    at = next_link(at);
  }
  if (file)
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat stream {};
      if (::fstat(fd, &stream) == 0 && stream.st_dev == file->st_dev &&
          stream.st_ino == file->st_ino)
        return fd;
    }
  return -1;
}

}  // namespace

bool AsideFile::open(const std::string& path, std::string what, std::string& problem) {
  what_ = std::move(what);
  path_ = path;
  // The kernel follows the links: /dev/stdout names a pipe as well as a
  // file, and its link does not read as a path.
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  const int shared = descriptor_named(path, exists ? &info : nullptr);
  if (shared >= 0) {
    // Written where that descriptor stands, as its other writers write.
    const int copy = ::fcntl(shared, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) {
      file_.reset(::fdopen(copy, "w"));
      if (!file_) ::close(copy);
    }
    // Whole lines at a time, between the lines of the others.
    if (file_) std::setvbuf(file_.get(), nullptr, _IOLBF, BUFSIZ);
  } else if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe cannot be replaced: written as it is.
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
    if (!anonymous_) {
      fd = ::mkstemp(aside_.data());
      linked_ = fd >= 0;
    }
    if (fd >= 0 && ::fchmod(fd, exists ? info.st_mode & 07777 : 0666 & ~mask) == 0)
      file_.reset(::fdopen(fd, "w"));
    if (!file_) {
      const int reason = errno;
      if (fd >= 0) ::close(fd);
      discard();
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

std::string AsideFile::left_as_it_was() const {
  return aside_.empty() ? "" : what_ + " " + path_ + " was left as it was";
}

bool AsideFile::failed(std::string& problem) const {
  if (error_ == 0) return false;
  problem = outcome();
  return true;
}

bool AsideFile::ready(std::string& problem) {
  std::FILE* file = file_.release();
  if (error_ == 0 && std::fflush(file) != 0) error_ = errno;
  if (error_ == 0 && !aside_.empty() && ::fsync(fileno(file)) != 0) error_ = errno;
  // A file without a name gets one beside its place, then takes that place.
  if (error_ == 0 && anonymous_ && !name_anonymous(fileno(file))) error_ = errno;
  if (std::fclose(file) != 0 && error_ == 0) error_ = errno;
  ready_ = error_ == 0;
  if (ready_) return true;
  discard();
  problem = outcome();
  return false;
}

bool AsideFile::commit(std::string& problem) {
  ready_ = false;
  if (aside_.empty() || ::rename(aside_.c_str(), target_.c_str()) == 0) {
    linked_ = false;
    aside_.clear();
    return true;
  }
  error_ = errno;
  discard();
  problem = outcome();
  return false;
}

void AsideFile::discard() {
  file_.reset();
  ready_ = false;
  if (linked_) ::unlink(aside_.c_str());
  linked_ = false;
}

bool AsideFile::name_anonymous(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const std::string stem = aside_.substr(0, aside_.size() - 6);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    aside_ = stem + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, aside_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace meridex
