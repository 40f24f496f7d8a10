#pragma once
// A file the user names for a record of the run (the value table, the line
// map, the input list). One that is, or will be, a regular file is written
// beside it under a temporary name and put in its place only once every
// byte is written, so a record that could not be written whole never takes
// the place of the file that was there; until then the file has no name
// where the file system allows, so a run that is killed leaves nothing. A
// device or a pipe is written directly, and so is a file this process
// already has open as a descriptor (/dev/stdout, /proc/self/fd/3, the file
// the shell opened as standard output): through that descriptor, at its
// place, never opened anew and emptied.

#include <string>
#include <string_view>

#include "base/file.h"

namespace meridex {

class AsideFile {
 public:
  AsideFile() = default;
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  /// Removes the temporary file of one never put in place.
  ~AsideFile() { discard(); }

  /// Starts the file for path, called what in messages ("the value table");
  /// false with problem set (the system's reason) when it cannot be created.
  bool open(const std::string& path, std::string what, std::string& problem);
  bool is_open() const { return static_cast<bool>(file_) || ready_; }
  /// A record that is only true of a whole run: it takes the place of path
  /// only after a run that succeeded. (A device or a pipe keeps what was
  /// put already.)
  void only_for_a_whole_run() { whole_run_only_ = true; }
  bool whole_run_only() const { return whole_run_only_; }
  /// Appends bytes; a failure is kept for failed and ready.
  void put(std::string_view bytes);
  /// Whether a write failed; then problem says why and what became of the
  /// file.
  bool failed(std::string& problem) const;
  /// Writes the rest and checks it, short of putting it in place; false
  /// with problem set when that fails, and then the file is discarded.
  bool ready(std::string& problem);
  /// Puts a ready file in place; false with problem set when that fails.
  bool commit(std::string& problem);
  /// Gives the file up: path keeps what it was.
  void discard();
  /// "the value table t.csv was left as it was", for a file that would have
  /// replaced path; empty for one written directly.
  std::string left_as_it_was() const;

 private:
  std::string outcome() const;
  /// Links the unnamed file behind fd into aside_; false with errno set.
  bool name_anonymous(int fd);

  File file_;
  std::string what_;
  // The name given, the file it stands for, and the temporary file written
  // in its place (empty when written directly).
  std::string path_;
  std::string target_;
  std::string aside_;
  int error_ = 0;
  // Written to a file without a name (O_TMPFILE); whether aside_ names a
  // file of ours, to be removed unless it takes its place.
  bool anonymous_ = false;
  bool linked_ = false;
  // Written whole and checked, waiting for commit.
  bool ready_ = false;
  bool whole_run_only_ = false;
};

}  // namespace meridex
