#pragma once
// ROOT.rendered: one line per verified image, appended and flushed to disk
// the moment the image is in place, so that whatever ends the run, every
// image that was finished stays known. A later line for a frame replaces
// an earlier one; a line that does not read (cut off by a crash) is skipped.
//
// A line: FRAME SCENE-SHA256 OPTIONS-SHA256 BYTES MTIME INODE CTIME WxH SECONDS LOGIN
// where OPTIONS-SHA256 is of the povray options and the -i files, and of
// the files the frame includes when it includes any, MTIME and CTIME are
// seconds.nanoseconds, SECONDS the render's wall time and LOGIN the machine
// that rendered it (":" this one), to the end of the line. A line of an
// older version has no CTIME: its image is judged by the rest, and its
// change time is taken from the image the first time it is found current
// (adopt_ctime), so that an upgrade renders nothing again.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file.h"
#include "render/files.h"
#include "render/png_check.h"

namespace meridex {

struct RecordEntry {
  std::int64_t frame = 0;
  std::string scene_hash;
  std::string options_hash;
  ImageIdentity image;
  ImageSize size;
  double seconds = 0;
  std::string login;
};


/// The line of an entry, with its newline.
std::string format_entry(const RecordEntry& entry);
/// Reads a line without its newline; false when it is not a whole entry.
bool parse_entry(std::string_view line, RecordEntry& entry);

class Record {
 public:
  explicit Record(std::string path) : path_(std::move(path)) {}

  /// Reads the file (none: no entries); throws RenderFailure when it cannot.
  void load();
  const std::unordered_map<std::int64_t, RecordEntry>& entries() const { return entries_; }
  /// Lines in the file that another line replaced or that did not read.
  std::size_t stale_lines() const { return stale_; }

  /// Appends an entry and flushes it to disk; throws RenderFailure, with
  /// the system's reason, when any step fails.
  void append(const RecordEntry& entry);

  /// Drops the entries of frame first and those after it (--clean);
  /// returns their frames, in order. compact() then writes the file without them.
  std::vector<std::int64_t> forget_from(std::int64_t first);

  /// An entry from an older line, found current by the rest of its image's
  /// identity, takes image's change time; the file is rewritten at the next
  /// compact (counted as a stale line).
  void adopt_ctime(std::int64_t frame, const ImageIdentity& image);

  /// Replaces the file by one holding one entry per frame, in frame order,
  /// written aside as scratch_path, flushed and renamed over it. Frames
  /// past the run's last are kept: a run with fewer frames leaves their
  /// images, and one with more again finds them current.
  void compact(const std::string& scratch_path);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unordered_map<std::int64_t, RecordEntry> entries_;
  std::size_t stale_ = 0;
  Descriptor append_fd_;
};

}  // namespace meridex
