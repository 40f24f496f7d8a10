#pragma once
// Child processes run from an argument vector (no shell), each in a process
// group of its own so that a stop reaches everything it started, and ended
// with this process if it dies (a SIGKILL included).

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace meridex {

struct ChildCall {
  /// argv[0] is the program's path.
  std::vector<std::string> argv;
  /// The folder it runs in; empty: this process's.
  std::string cwd;
  /// Descriptors for its standard output and error; -1 keeps this process's.
  int out = -1;
  int err = -1;
  /// Sent to it when this process dies.
  int death_signal = SIGKILL;
  /// A descriptor for its standard input; -1 for /dev/null.
  int in = -1;
};

/// A running child; the handle kills its process group and reaps it if it
/// is dropped before it ended.
class Child {
 public:
  Child() = default;
  /// Starts the child; throws RenderFailure with the system's reason when
  /// it cannot be started (the program included).
  explicit Child(const ChildCall& call);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !ended_; }
  /// Reaps it without waiting; true once it has ended.
  bool poll();
  /// The wait status once ended.
  int status() const { return status_; }
  /// Sends a signal to its process group.
  void signal(int sig) const;

 private:
  void drop();
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

/// "exit status 3", "killed by signal 9" for a wait status.
std::string describe_status(int status);

}  // namespace meridex
