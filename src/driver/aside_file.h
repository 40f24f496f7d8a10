#pragma once
// A file the user names for a record of the run (the value table, the line
// map). One that is, or will be, a regular file is written beside it under
// a temporary name and put in its place only once every byte is written, so
// a record that could not be written whole never takes the place of the
// file that was there; until then the file has no name where the file
// system allows, so a run that is killed leaves nothing. A device or a pipe
// is written directly.

#include <string>
#include <string_view>

#include "base/file.h"

namespace meridex {

class AsideFile {
 public:
  AsideFile() = default;
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  /// Finishes a file still open, as finish does (what was written is a true
  /// record of the frames written), or removes a failed one's temporary file.
  /// After discard_unfinished, a file still open is removed as well.
  ~AsideFile();

  /// Starts the file for path, called what in messages ("the value table");
  /// false with problem set (the system's reason) when it cannot be created.
  bool open(const std::string& path, std::string what, std::string& problem);
  /// A record that is only true of a whole run: if finish is not called, the
  /// file never takes the place of path. (A device or a pipe keeps what was
  /// put already.)
  void discard_unfinished() { discard_unfinished_ = true; }
  /// Appends bytes; a failure is kept for failed and finish.
  void put(std::string_view bytes);
  /// Whether a write failed; then problem says why and what became of the
  /// file.
  bool failed(std::string& problem) const;
  /// Writes the rest, checks it and puts it in place; false with problem
  /// set when that fails.
  bool finish(std::string& problem);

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
  // Written to a file without a name (O_TMPFILE), and whether it got one.
  bool anonymous_ = false;
  bool named_ = false;
  bool discard_unfinished_ = false;
};

}  // namespace meridex
