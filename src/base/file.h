#pragma once
// Open files as owned handles, closed however a run ends.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <utility>

namespace meridex {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
/// A stream of the standard library, closed when the handle goes.
using File = std::unique_ptr<std::FILE, FileCloser>;

/// A file descriptor, closed when the handle goes; -1 is none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes the descriptor; false when close reports a failure.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

/// The newlines among the first `size` bytes of the file, read apart from
/// any stream position. A file that cannot be read again (a pipe) counts
/// what it gives, possibly nothing.
inline std::size_t newlines_before(int fd, std::size_t size) {
  std::size_t lines = 0;
  char buffer[4096];
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, size - at), static_cast<off_t>(at));
    if (n <= 0) break;
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    at += static_cast<std::size_t>(n);
  }
  return lines;
}

}  // namespace meridex
