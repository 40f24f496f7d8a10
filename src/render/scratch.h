#pragma once
// The scratch folder of a run: .meridex-render.PID in the scene folder (the
// same file system as the images, so that a finished image is renamed into
// place), removed when the run ends however it ends. Its file "owner" names
// the run that made it (see ScratchOwner), so that a later run removes it
// only when that run is provably gone: the folder may be shared with runs
// on other machines or in other process namespaces, whose pids mean
// nothing here.

#include <string>
#include <vector>

namespace meridex {

/// The folder name for a process: ".meridex-render.PID".
std::string scratch_name(long pid);

/// Who made a scratch folder: the machine (its machine id), its boot (the
/// kernel's boot id), the pid namespace, the pid and the process's start
/// time (in clock ticks since boot). One line, these five words.
struct ScratchOwner {
  std::string machine;
  std::string boot;
  std::string pid_space;
  long pid = 0;
  std::string start;
  bool operator==(const ScratchOwner&) const = default;
};

/// The owner note of process pid as seen from here; false when this
/// process cannot tell (no /proc, no boot id) or pid is not running.
bool owner_here(long pid, ScratchOwner& owner);
std::string format_owner(const ScratchOwner& owner);
/// Reads format_owner's line; false when it is not one.
bool parse_owner(const std::string& text, ScratchOwner& owner);

/// Whether the run that wrote the note is provably gone: it ran on this
/// machine, in this boot and pid namespace, and its pid is no longer
/// running or now has another start time.
bool owner_gone(const ScratchOwner& owner);

class Scratch {
 public:
  /// Makes the folder in the current folder, with its owner note; throws
  /// RenderFailure.
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& name() const { return name_; }
  /// name/part
  std::string at(const std::string& part) const { return name_ + "/" + part; }
  /// Empties the folder but for the notes named and leaves it when the run
  /// ends, for the next run to find stale and finish its cleanup (what a
  /// run left on other machines is named only here).
  void keep_notes(const std::vector<std::string>& notes);

 private:
  std::string name_;
  bool kept_ = false;
};

/// A scratch folder in the current folder.
struct FoundScratch {
  std::string name;
  /// Its owner note was read.
  bool owned = false;
  ScratchOwner owner;
};

/// The scratch folders in the current folder but this process's.
std::vector<FoundScratch> find_scratch();

/// Removes a folder and everything in it; false when something stays.
bool remove_tree(const std::string& path);

}  // namespace meridex
