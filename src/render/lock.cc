#include "render/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "render/failure.h"
#include "render/files.h"

namespace meridex {

RootLock::RootLock(const std::string& path, const std::string& root) {
  fd_ = open_output(path, O_RDWR | O_CREAT);
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) fail("cannot lock " + path + ": " + system_reason());
    char holder[32] = {};
    const ssize_t n = ::pread(fd_.get(), holder, sizeof holder - 1, 0);
    std::string pid = n > 0 ? std::string(holder, static_cast<std::size_t>(n)) : "";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    fail("another meridex-render" + (pid.empty() ? std::string() : " (process " + pid + ")") +
         " is rendering " + root + " (it holds " + path + "); nothing was done");
  }
  // Freshly opened, the descriptor writes from the start; write_all goes on
  // after a short write and names the reason of the one that failed.
  if (::ftruncate(fd_.get(), 0) != 0) fail("cannot write " + path + ": " + system_reason());
  write_all(fd_.get(), std::to_string(::getpid()) + "\n", path);
}

}  // namespace meridex
