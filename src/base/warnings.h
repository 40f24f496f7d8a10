#pragma once
// Warnings: what looks like a mistake but is not an error. They go to
// standard error, each at most once per run, so that standard output and the
// files written stay exactly what they are without them.

#include <set>
#include <string>
#include <string_view>

class Warnings {
 public:
  /// Prints nothing from now on.
  bool quiet = false;
  /// Set when any warning arises, printed or not: --strict ends the run on it.
  bool arose = false;

  /// True the first time a key is seen: the caller then composes and prints
  /// its warning. Keys are whatever tells one warning from another.
  bool first(std::string key) {
    if (!seen_.insert(std::move(key)).second) return false;
    arose = true;
    return true;
  }

  /// Prints "meridex: <place>: warning: <text>" (or without the place when
  /// it is empty) and a newline on standard error, unless quiet.
  void print(std::string_view place, std::string_view text) const;

 private:
  std::set<std::string> seen_;
};
