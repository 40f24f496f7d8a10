#pragma once
// ROOT.rendered: one line per verified image, appended and flushed to disk
// the moment the image is in place, so that whatever ends the run, every
// image that was finished stays known. A later line for a frame replaces
// an earlier one; a line that does not read (cut off by a crash) is skipped.
//
// A line: FRAME SCENE-SHA256 OPTIONS-SHA256 BYTES MTIME INODE WxH SECONDS LOGIN
// where OPTIONS-SHA256 is of the povray options and the -i files, and of
// the files the frame includes when it includes any, MTIME is
// seconds.nanoseconds, SECONDS the render's wall time and LOGIN the machine
// that rendered it (":" this one), to the end of the line.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file.h"
#include "render/png_check.h"

namespace meridex {

/// What tells an image file apart from another cheaply: a changed, cut or
/// replaced file differs in one of them.
struct ImageIdentity {
  std::int64_t bytes = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t inode = 0;
  bool operator==(const ImageIdentity&) const = default;
};

ImageIdentity identity_of(const struct stat& info);

/// "BYTES SEC.NSEC INODE", as the record and the stamps write it.
std::string format_identity(const ImageIdentity& image);
/// Reads the three fields of format_identity; false when one is not so.
bool parse_identity(std::string_view bytes, std::string_view mtime, std::string_view inode, ImageIdentity& image);

struct RecordEntry {
  std::int64_t frame = 0;
  std::string scene_hash;
  std::string options_hash;
  ImageIdentity image;
  ImageSize size;
  double seconds = 0;
  std::string login;
};

/// Writes all of bytes to fd; throws RenderFailure naming path.
void write_all(int fd, std::string_view bytes, const std::string& path);

/// Replaces target by a file holding text: written as aside (on target's
/// file system), flushed to disk, renamed over target, and the rename made
/// durable through the folder. Throws RenderFailure naming what failed.
void replace_file(const std::string& target, std::string_view text, const std::string& aside);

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
