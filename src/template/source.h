#pragma once
// Where a scene's pass reads the template from: the whole template held in
// memory, or the block of a streamed one read last; and the line reached,
// counted forward as the pass goes.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "definitions/definitions.h"
#include "template/stops.h"

namespace meridex {

/// The bytes of one pass. data[0, end) is at hand: the held template, or
/// the block that starts at block_start of a streamed one; both are padded
/// (Output::PAD readable bytes after end).
struct Source final : LineCounter {
  const unsigned char* data = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  /// Nothing more to read after end.
  bool at_end = false;
  /// Streamed only: the file, the block buffer and its size.
  int fd = -1;
  unsigned char* block = nullptr;
  std::size_t block_size = 0;
  std::size_t block_start = 0;
  const Where* where = nullptr;
  /// The file as the pass began (a regular one only: checked), and the
  /// frame, for naming a change under the pass.
  bool checked = false;
  struct stat identity {};
  std::int64_t frame = -1;

  bool streamed() const { return block != nullptr; }
  /// Bytes of the template consumed so far in this pass.
  std::size_t offset() const { return block_start + pos; }
  /// 1 plus the newlines of the template before offset, which must be at
  /// hand (at or after block_start). Counted from the offset asked last, and
  /// each streamed block once as it is left, so that a whole pass counts
  /// each byte about once.
  std::uint32_t line_at(std::size_t offset) const;
  std::uint32_t line() const override { return line_at(offset()); }

  /// Reads the next block of a streamed template: false at its end. A
  /// template changed since the pass began ends the run: the frame would
  /// be neither the old file nor the new one.
  bool refill();

 private:
  // The newlines before offset counted_.
  mutable std::size_t counted_ = 0;
  mutable std::size_t newlines_ = 0;
};

/// The next byte, reading on when the bytes at hand are used up; a carriage
/// return before a newline is dropped here, the one place bytes are read one
/// at a time. EOF at the end.
inline int read_char(Source& source) {
  if (source.pos == source.end && !source.refill()) return EOF;
  int c = source.data[source.pos++];
  if (c == '\r' && (source.pos < source.end || source.refill()) && source.data[source.pos] == '\n') {
    ++source.pos;
    c = '\n';
  }
  return c;
}

/// The template file of a run, open for the whole run. One of up to
/// memory_limit bytes is held: read into memory once, with the index of
/// its stops when that takes no more room than the template (or a block),
/// and passed from there for as long as the file is unchanged. Any other is
/// streamed: read afresh in blocks for every scene and searched as it
/// comes, in bounded memory. Either way each scene sees the file as it is
/// when the scene starts.
class TemplateFile {
 public:
  /// A scene file of tens of megabytes (mesh data) is held whole.
  static constexpr std::size_t MEMORY_LIMIT = 64000000;
  static constexpr std::size_t BLOCK_SIZE = 1 << 16;

  /// Takes the open template. Tests lower the limit and the block size (at
  /// most BLOCK_SIZE) to stream small templates in many blocks.
  explicit TemplateFile(Descriptor fd, std::size_t memory_limit = MEMORY_LIMIT, std::size_t block_size = BLOCK_SIZE)
      : fd_(std::move(fd)), memory_limit_(memory_limit), block_size_(block_size) {}

  /// Sets source at the start of the template for a scene. Returns the
  /// index of a held template's stops, or nullptr when the pass searches.
  const std::vector<Marker>* begin(Definitions& S, Source& source);

  /// Where the scenes before this one reached in the same file: a place
  /// before it was passed by one of them.
  std::size_t passed() const { return passed_; }
  /// Tells how far this scene reached.
  void reached(std::size_t offset) { passed_ = std::max(passed_, offset); }

 private:
  void hold(Source& source, const struct stat& now, Definitions& S);

  Descriptor fd_;
  std::size_t memory_limit_;
  std::size_t block_size_;
  std::size_t scenes_ = 0;
  // The file as the last scene found it, and how far scenes got in it.
  struct stat seen_ {};
  std::size_t passed_ = 0;
  // A held template, padded, and the file's state when it was read; its
  // stops, when they fit in memory beside it.
  std::unique_ptr<char[]> memory_;
  std::size_t held_size_ = 0;
  bool held_valid_ = false;
  struct stat identity_ {};
  std::vector<Marker> markers_;
  bool indexed_ = false;
  // The block buffer of a streamed template, padded.
  std::unique_ptr<unsigned char[]> block_;
};

}  // namespace meridex
