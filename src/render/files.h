#pragma once
// The render layer's file helpers, in one place: whole-file reads and
// writes, replacement through a file aside, copies, and the identity that
// tells an image file apart from another cheaply.

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file.h"

namespace meridex {

/// Hands each block of a file's contents to take, in order; false with
/// errno set when it cannot be read (without follow_links: also when it is
/// a symbolic link).
bool read_blocks(const std::string& path, const std::function<void(std::string_view)>& take,
                 bool follow_links = true);

/// The whole contents of a file into text; false with errno set when it
/// cannot be read (without follow_links: also when it is a symbolic link).
bool read_file(const std::string& path, std::string& text, bool follow_links = true);

/// The lines of a file of the layer's own (stamps, a cache), without their
/// newlines; none when it is not there or is a link (whatever it leads to
/// is not the layer's: trusting it could pass a stale file as current).
/// Throws RenderFailure when it is there but cannot be read.
std::vector<std::string> file_lines(const std::string& path);

/// A whole field read as a number: nothing before or after it, in range.
template <class T>
bool parse_number(std::string_view field, T& out) {
  if (field.empty()) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  return error == std::errc() && end == field.data() + field.size();
}

/// The whole contents of a small file (a log, a note), or empty when it
/// cannot be read.
std::string read_small_file(const std::string& path);

/// A small note of another run (at most 4 KiB): read only when it is a
/// regular file, not through a link (a FIFO there would block the read);
/// empty otherwise.
std::string read_note(const std::string& path);

/// Opens a file the run writes, never through a symbolic link (O_NOFOLLOW
/// is added to flags); throws RenderFailure naming path, saying so when it
/// is a link.
Descriptor open_output(const std::string& path, int flags);

/// Throws RenderFailure when path is a symbolic link: an output the run
/// would write through it.
void refuse_link(const std::string& path);

/// Writes all of bytes to fd; throws RenderFailure naming path.
void write_all(int fd, std::string_view bytes, const std::string& path);

/// Writes a file of the run's own (in the scratch folder) holding text;
/// throws RenderFailure naming path when any step fails.
void write_whole(const std::string& path, std::string_view text);

/// Copies a file's bytes to a new file; throws RenderFailure naming the
/// file that failed.
void copy_file(const std::string& from, const std::string& to);

/// Renames from over to; where they are on two file systems (--images
/// elsewhere), copies it beside to, flushed, and renames that over it.
/// Throws RenderFailure naming what failed.
void move_into_place(const std::string& from, const std::string& to);

/// Replaces target by a file holding text: written as aside (on target's
/// file system), flushed to disk, renamed over target, and the rename made
/// durable through the folder. Throws RenderFailure naming what failed.
void replace_file(const std::string& target, std::string_view text, const std::string& aside);

/// What tells an image file apart from another cheaply: a changed, cut or
/// replaced file differs in one of them. The change time catches a copy
/// written in place that kept size and mtime (cp -p), which nobody can set
/// back. A ctime_sec of -1 is a change time not known (an older record
/// line, a stamp): it matches any, so the rest decides.
struct ImageIdentity {
  std::int64_t bytes = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t inode = 0;
  std::int64_t ctime_sec = -1;
  std::int64_t ctime_nsec = 0;
  bool ctime_known() const { return ctime_sec >= 0; }
  bool operator==(const ImageIdentity& other) const {
    return bytes == other.bytes && mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec &&
           inode == other.inode &&
           (!ctime_known() || !other.ctime_known() ||
            (ctime_sec == other.ctime_sec && ctime_nsec == other.ctime_nsec));
  }
};

ImageIdentity identity_of(const struct stat& info);

/// "BYTES SEC.NSEC INODE", as the record and the stamps write it.
std::string format_identity(const ImageIdentity& image);
/// Reads the three fields of format_identity; false when one is not so.
/// The change time is left as it was.
bool parse_identity(std::string_view bytes, std::string_view mtime, std::string_view inode, ImageIdentity& image);

/// "SEC.NSEC" of the change time, as the record writes it after the inode.
std::string format_ctime(const ImageIdentity& image);
/// Reads format_ctime's field; false when it is not so.
bool parse_ctime(std::string_view ctime, ImageIdentity& image);

}  // namespace meridex
