#pragma once
// --watch: the files a run depends on, watched through the kernel's file
// notifications (inotify), not by polling. A file is watched through its
// folder, by name, so that an editor that saves by writing a new file and
// renaming it over the old one is seen as well as one that writes in
// place; a file reached through a symbolic link is watched at its target
// too, and a folder given whole is watched with every folder below it.

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file.h"

namespace meridex {

class SignalWatch;

class FileWatch {
 public:
  /// Opens the notifications; throws RenderFailure when it cannot.
  FileWatch();

  /// Watches path (relative to the current folder) from now on: a change
  /// to it is reported under that name. A folder: every file below it. A
  /// file that is not there is watched for its making, also when its
  /// folder is still to be made.
  void add(const std::string& path);

  /// Now, as file change times count it.
  static timespec now();

  /// Watches paths read since `since` (from now()) that are not watched
  /// yet, as add does each; one changed at or after since may have changed
  /// after it was read and before it was watched, and counts as changed.
  void add_read(const std::vector<std::string>& paths, const timespec& since);

  /// Watches exactly these paths from now on, as add does each: a file no
  /// longer named is no longer reported.
  void watch_only(const std::vector<std::string>& paths);

  /// Reads what the kernel has reported so far, without waiting; true when
  /// a watched file changed since the last take.
  bool poll();

  /// Waits until a watched file changed and then until no change came for
  /// a moment (an editor's save may take several steps), or until a
  /// stopping signal arrived. True for a change.
  bool wait(SignalWatch& signals);

  /// The watched files that changed since the last take, each once, in the
  /// order they first changed; starts over.
  std::vector<std::string> take();

  /// The changes take would return now.
  const std::vector<std::string>& pending() const { return changed_; }

  /// The descriptor to wait on with the others.
  int fd() const { return fd_.get(); }

  /// The paths given to add, in the order first given.
  const std::vector<std::string>& paths() const { return order_; }

 private:
  struct Folder {
    std::string path;
    /// A name in the folder and the path it is reported as.
    std::map<std::string, std::string> names;
    /// Every name counts, reported below this path.
    std::string whole;
  };
  bool watch_name(const std::string& folder, const std::string& name, const std::string& shown);
  void watch_above(const std::string& folder);
  void look_for_awaited();
  void watch_whole(const std::string& folder, const std::string& shown, std::set<std::pair<dev_t, ino_t>>& seen);
  int add_folder(const std::string& folder);
  void changed(const std::string& shown);

  Descriptor fd_;
  std::unordered_map<int, Folder> folders_;
  std::set<std::string> paths_;
  std::vector<std::string> order_;
  /// Paths whose folder is not there yet; the nearest folder above each
  /// that is there is watched for the folders made in it.
  std::vector<std::string> awaited_;
  /// Changes to watched files so far, counted to see when they stop.
  std::size_t events_ = 0;
  std::vector<std::string> changed_;
  std::set<std::string> changed_set_;
};

}  // namespace meridex
