/*
 * Starts a program with fork and execv and tracks it until it is reaped. In the child, the
 * constructor makes a process group of its own, asks for call.death_signal when the parent dies
 * and clears the signal mask. It then applies the working folder and the requested descriptors.
 * The parent learns of a failure through a close-on-exec pipe: end-of-file means exec succeeded,
 * while a whole int carries the child's errno. poll reaps without blocking, and signal and drop
 * reach the group and the pid. A move hands the pid over and leaves -1 behind, so one handle kills
 * and reaps.
 */
#include "render/child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/file.h"
#include "render/failure.h"

namespace meridex {

Child::Child(const ChildCall& call) {
  std::vector<char*> args;
  for (const std::string& a : call.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child reports a failed exec through this pipe, which exec closes.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("cannot start " + call.argv[0] + ": " + system_reason());
  Descriptor read_end(pipe_fds[0]);
  Descriptor write_end(pipe_fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) fail("cannot start " + call.argv[0] + ": " + system_reason());
  if (pid == 0) {
    // Only calls that are safe after fork from here on.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, call.death_signal);
    // If the parent died before prctl took effect, the death signal would never arrive, so the
    // child gives up at once.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int error = 0;
    if (!call.cwd.empty() && ::chdir(call.cwd.c_str()) != 0) error = errno;
    // With no input given, /dev/null is opened so that the child never reads this process's
    // standard input.
    const int in_fd = call.in >= 0 ? call.in : ::open("/dev/null", O_RDONLY);
    if (error == 0 && (in_fd < 0 || ::dup2(in_fd, 0) < 0)) error = errno;
    if (error == 0 && call.out >= 0 && ::dup2(call.out, 1) < 0) error = errno;
    if (error == 0 && call.err >= 0 && ::dup2(call.err, 2) < 0) error = errno;
    if (error == 0) {
      ::execv(args[0], args.data());
      error = errno;
    }
    // This is reached only on failure; the parent reads exactly sizeof error bytes as the reason.
    [[maybe_unused]] ssize_t ignored = ::write(pipe_fds[1], &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  pid_ = pid;
  // The parent must close its own write end, or the read below would never see end-of-file after
  // exec closes the child's copy.
  write_end.reset();
  int error = 0;
  ssize_t n;
  do n = ::read(read_end.get(), &error, sizeof error);
  while (n < 0 && errno == EINTR);
  // A full int means the child failed before or at exec; it is reaped here so that no zombie is
  // left before throwing.
  if (n == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    pid_ = -1;
    fail("cannot run " + call.argv[0] + (call.cwd.empty() ? "" : " in " + call.cwd) + ": " +
         std::strerror(error));
  }
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(other.ended_), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    drop();
    pid_ = std::exchange(other.pid_, -1);
    ended_ = other.ended_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { drop(); }

void Child::drop() {
  if (running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // The wait is retried on EINTR, so the killed child is always reaped and status_ holds its
    // status.
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool Child::poll() {
  if (!running()) return true;
  const pid_t got = ::waitpid(pid_, &status_, WNOHANG);
  // ECHILD means there is nothing left to reap here, so it is taken as ended, and status_ keeps
  // its earlier value.
  if (got == pid_ || (got < 0 && errno == ECHILD)) ended_ = true;
  return ended_;
}

void Child::signal(int sig) const {
  if (running()) {
    ::kill(-pid_, sig);
    ::kill(pid_, sig);
  }
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace meridex
