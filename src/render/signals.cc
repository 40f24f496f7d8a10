#include "render/signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "render/failure.h"

namespace meridex {

SignalWatch::SignalWatch() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  if (sigprocmask(SIG_BLOCK, &set, &old_mask_) != 0) fail("cannot block signals: " + system_reason());
  fd_.reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_) fail("cannot watch signals: " + system_reason());
  // A closed pipe on standard output is a failed write, not a death.
  std::signal(SIGPIPE, SIG_IGN);
}

SignalWatch::~SignalWatch() {
  fd_.reset();
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void SignalWatch::drain() {
  signalfd_siginfo info;
  while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int s = static_cast<int>(info.ssi_signo);
    if (s == SIGCHLD) child_ended_ = true;
    if (s != SIGCHLD && stop_ == 0) stop_ = s;
  }
}

int SignalWatch::stop_signal() {
  drain();
  return stop_;
}

void SignalWatch::wait(int timeout_ms, int also) {
  // A child's end read by stop_signal after the caller last looked at its
  // children would otherwise leave a freed slot idle for the whole timeout.
  drain();
  if (child_ended_) timeout_ms = 0;
  pollfd p[2] = {{fd_.get(), POLLIN, 0}, {also, POLLIN, 0}};
  if (::poll(p, also >= 0 ? 2 : 1, timeout_ms) < 0 && errno != EINTR) fail("cannot wait for signals: " + system_reason());
  drain();
  // The caller looks at its children next: the ends read so far are seen.
  child_ended_ = false;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace meridex
