#pragma once
// Warnings: what looks like a mistake but is not an error. They go to
// standard error, so that standard output and the files written stay exactly
// what they are without them.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace meridex {

class Warnings {
 public:
  /// How many warnings of one kind are printed; the rest are counted.
  static constexpr std::uint64_t SHOWN = 3;

  /// Prints nothing from now on.
  bool quiet = false;
  /// Set whenever a warning arises, printed or not.
  bool arose = false;

  /// True the first time a key is seen: the caller then composes and prints
  /// its warning. Keys are whatever tells one warning from another. For
  /// warnings that come once or a few times per run.
  bool first(std::string key) {
    if (!seen_.insert(std::move(key)).second) return false;
    arose = true;
    return true;
  }

  /// Prints "meridex: <place>: warning: <text>" (or without the place when
  /// it is empty) and a newline on standard error, unless quiet.
  void print(std::string_view place, std::string_view text);

  /// A kind of warning that may come in great numbers, such as one per place
  /// of a template: the first SHOWN are printed, the rest counted.
  using Kind = std::size_t;
  /// The kind of warning about place (a file) called what in the closing
  /// line ("places with ..."); the same kind for the same two.
  Kind kind(std::string place, std::string what);
  /// One more warning of kind: true when the caller is to compose and print
  /// it, false when it is only counted (past the first SHOWN, or quiet). No
  /// allocation, so that a million of them cost little.
  bool admit(Kind kind) {
    arose = true;
    Tally& tally = tallies_[kind];
    if (quiet || tally.shown == SHOWN) {
      ++tally.more;
      return false;
    }
    ++tally.shown;
    return true;
  }
  /// At the end of a run: "and N more <what> (...)" for each kind with
  /// warnings counted but not printed, unless quiet.
  void print_counted();

 private:
  struct Tally {
    std::string place;
    std::string what;
    std::uint64_t shown = 0;
    std::uint64_t more = 0;
  };
  std::set<std::string> seen_;
  std::vector<Tally> tallies_;
};

}  // namespace meridex
