#pragma once
// One scene's pass over the template: copies it to the output, writing values
// for @name@ markers and leaving out &name ... & blocks whose value is not
// above 0.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "definitions/definitions.h"
#include "template/output.h"

/// A stop ("@", "&" or a carriage return) of a template held in memory.
struct Marker {
  std::uint32_t at;
  /// For a stop whose extent the template shows (a marker on one line, a
  /// closing "&" with the character it takes): the bytes it takes; else 0.
  std::uint16_t length;
  /// Where a scene goes on after it: this many stops on is the first at or
  /// after its end.
  std::uint16_t next;
  /// The symbol a marker names, if any.
  Symbol* symbol;
};

/// A stop of one block of a streamed template: its offset in the block, its
/// length as in Marker (within the block), and the position of the symbol
/// it names, or -1.
struct BlockStop {
  std::uint16_t at;
  std::uint16_t length;
  std::int32_t symbol;
};

/// The template of a run, open for the whole run. A template of up to
/// memory_limit bytes (MEMORY_LIMIT unless said) is held in memory between
/// scenes and written from there for as long as the file is unchanged; any
/// other is read afresh in blocks for every scene. Either way each scene
/// sees the file as it is when the scene starts. The stops of a streamed
/// regular file are kept, block by block, from its first scene for the
/// later ones while the file is unchanged and they fit in index_limit bytes.
class Template {
 public:
  static constexpr std::size_t MEMORY_LIMIT = 4000000;
  static constexpr std::size_t BLOCK_SIZE = 1 << 16;

  /// Takes the open template; fd is read from its start for every scene.
  /// Tests lower the limits and the block size (at most BLOCK_SIZE) to
  /// stream small templates in many blocks.
  explicit Template(Descriptor fd, std::size_t memory_limit = MEMORY_LIMIT, std::size_t block_size = BLOCK_SIZE,
                    std::size_t index_limit = MEMORY_LIMIT)
      : fd_(std::move(fd)), memory_limit_(memory_limit), block_size_(block_size), index_limit_(index_limit) {}

  /// One scene's pass into out. Errors name the template line reached.
  void scan(Definitions& S, Output& out);

 private:
  Descriptor fd_;
  std::size_t memory_limit_;
  std::size_t block_size_;
  std::size_t index_limit_;
  /// The template as read for an earlier scene, padded, and the file's
  /// identity and times when it was read.
  std::unique_ptr<char[]> memory_;
  std::size_t held_size_ = 0;
  bool memory_valid_ = false;
  /// Its stops, when they fit in memory beside it.
  std::vector<Marker> markers_;
  bool indexed_ = false;
  struct stat identity_ {};
  /// A streamed template's buffer, padded; its stops by block (the stops of
  /// block k are block_stops_[block_first_[k]] up to block_first_[k + 1]),
  /// for the file as it was when stream_identity_ was taken, of
  /// stream_size_ bytes.
  std::unique_ptr<unsigned char[]> block_;
  std::vector<BlockStop> block_stops_;
  std::vector<std::uint32_t> block_first_;
  /// READY: the stops above serve while the file is as stream_identity_
  /// says. NOT_KEPT: that file's stops did not fit, or it did not come in
  /// whole blocks; it is searched until it changes.
  enum class Blocks { NONE, READY, NOT_KEPT } blocks_ = Blocks::NONE;
  struct stat stream_identity_ {};
  std::size_t stream_size_ = 0;
};
