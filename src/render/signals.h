#pragma once
// The signals that stop a run (INT, TERM, HUP) and the ends of children
// (CHLD), blocked and read from one descriptor, so that a wait for either
// is one poll and no handler runs at an awkward moment.

#include <csignal>

#include "base/file.h"

namespace meridex {

class SignalWatch {
 public:
  /// Blocks the signals and opens the descriptor; throws RenderFailure.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// The first stopping signal received so far, 0 for none; reads what is pending.
  int stop_signal();
  /// Waits until a signal arrives, also (0 and up) is readable or
  /// timeout_ms passes (-1: no limit); returns at once when stop_signal
  /// read a child's end since the last wait (the caller looks at its
  /// children after each wait).
  void wait(int timeout_ms, int also = -1);

 private:
  void drain();
  Descriptor fd_;
  sigset_t old_mask_{};
  int stop_ = 0;
  bool child_ended_ = false;
};

/// The name of a stopping signal: "SIGINT".
const char* signal_name(int signal);

}  // namespace meridex
