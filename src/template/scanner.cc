#include "template/scanner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/chars.h"
#include "definitions/values.h"
#include "template/substitute.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bytes of one pass: the whole template in memory, or one block of it
// at a time. Knows the line it has reached when an error asks.
struct Source final : LineCounter {
  const unsigned char* data = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;
  // Streaming only: the file, the block buffer, its size and where the
  // block starts; and what is told of each block read.
  int fd = -1;
  unsigned char* block = nullptr;
  std::size_t block_size = Template::BLOCK_SIZE;
  std::size_t block_start = 0;
  struct BlockIndexer* indexer = nullptr;
  const Where* where = nullptr;

  // 1 plus the newlines before offset, counted only when asked: the part of
  // a streamed template before this block is read once more from the file.
  std::uint32_t line_at(std::size_t offset) const {
    std::size_t lines = 1 + newlines_before(fd, std::min(offset, block_start));
    if (offset > block_start)
      lines += static_cast<std::size_t>(std::count(data, data + (offset - block_start), '\n'));
    return static_cast<std::uint32_t>(lines);
  }
  /// Bytes of the template consumed so far in this pass.
  std::size_t offset() const { return block_start + pos; }
  std::uint32_t line() const override { return line_at(offset()); }
};

void index_block(BlockIndexer& indexer, std::size_t start, const unsigned char* data, std::size_t size);

bool refill(Source& source) {
  if (source.at_end) return false;
  ssize_t n;
  do n = ::read(source.fd, source.block, source.block_size);
  while (n < 0 && errno == EINTR);
  // A read error would otherwise look like an end that never comes.
  if (n < 0) raise(*source.where, ERR_FILE_SYSTEM, source.where->file);
  if (n == 0) {
    source.at_end = true;
    return false;
  }
  source.block_start += source.end;
  source.data = source.block;
  source.pos = 0;
  source.end = static_cast<std::size_t>(n);
  if (source.indexer) index_block(*source.indexer, source.block_start, source.data, source.end);
  return true;
}

// Bytes that markers read one at a time go through here, so the dropping of
// a carriage return before a newline happens in one place.
int read_char(Source& source) {
  if (source.pos == source.end && !refill(source)) return EOF;
  int c = source.data[source.pos++];
  if (c == '\r' && (source.pos < source.end || refill(source)) && source.data[source.pos] == '\n') {
    ++source.pos;
    c = '\n';
  }
  return c;
}

bool is_stop(unsigned char c, bool copying) {
  return c == '&' || (copying && (c == '@' || c == '\r'));
}

// The first byte in [p, end) that the pass must look at itself. While
// copying that is "@", "&" or a carriage return; inside a left-out block only
// "&" matters, since an "@" there is dropped like any other byte.
const unsigned char* find_stop(const unsigned char* p, const unsigned char* end, bool copying) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i at = _mm_set1_epi8(copying ? '@' : '&');
  const __m128i cr = _mm_set1_epi8(copying ? '\r' : '&');
  auto stops_in = [&](const unsigned char* q) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, at)),
                        _mm_cmpeq_epi8(bytes, cr));
  };
  // 64 bytes per test while there is nothing to see, then 16 at a time to
  // find the stop.
  while (end - p >= 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(stops_in(p), stops_in(p + 16)),
                                     _mm_or_si128(stops_in(p + 32), stops_in(p + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    p += 64;
  }
  for (; end - p >= 16; p += 16) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops_in(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#endif
  while (p < end && !is_stop(*p, copying)) ++p;
  return p;
}

// Calls visit(p) for every byte at p in [data, end) that is a stop while
// copying, in order: one test per 16 bytes, then one step per stop found.
template <class Visit>
void for_each_stop(const unsigned char* data, const unsigned char* end, Visit visit) {
  const unsigned char* p = data;
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i at = _mm_set1_epi8('@');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, at)), _mm_cmpeq_epi8(bytes, cr))));
    for (; mask != 0; mask &= mask - 1) visit(p + __builtin_ctz(mask));
  }
#endif
  for (; p < end; ++p)
    if (is_stop(*p, true)) visit(p);
}

// What can be known of the stop at p from the bytes before end alone: for
// an "@name@" or "&name" whose text lies on one line and within them, and
// for an "&" that closes a block, where it ends (after the closing "@", the
// character that ends the block name, or the character the closing "&"
// takes along); and the position of the symbol a marker names, or -1. Each
// stop is worked out from its own place, since where a marker begins
// depends on where a scene's copying resumes. Anything else is left to the
// byte-wise step.
struct StopFacts {
  const unsigned char* end = nullptr;
  std::int64_t symbol = -1;
};

StopFacts stop_facts(Definitions& S, const unsigned char* p, const unsigned char* end) {
  StopFacts facts;
  const unsigned char* name = p + 1;
  const unsigned char* limit = name + std::min(TEXT_MAX, static_cast<std::size_t>(end - name));
  const unsigned char* q = name;
  if (*p == '@') {
    while (q < limit && *q != '@' && *q != '\n' && *q != '\r') ++q;
    if (q < limit && *q == '@') facts.end = q + 1;
  } else if (*p == '&' && name < end && is_letter(*name)) {
    for (++q; q < limit && is_name_char(*q);) ++q;
    if (q != end && *q != '\r') facts.end = q + 1;
  } else if (*p == '&' && name < end && *name != '\r') {
    facts.end = name + 1;
    return facts;
  }
  if (facts.end) {
    const std::string_view found(reinterpret_cast<const char*>(name), static_cast<std::size_t>(q - name));
    facts.symbol = S.symbols.position_of(found);
  }
  return facts;
}

// The stops of a template held in memory, with their facts. Scenes then
// pass from stop to stop without searching or looking names up. Fills
// markers, unless they would take more than budget bytes.
bool find_markers(Definitions& S, std::string_view text, std::size_t budget, std::vector<Marker>& markers) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = data + text.size();
  // Counted first, so the list takes exactly its room.
  std::size_t count = 0;
  for_each_stop(data, end, [&](const unsigned char*) { ++count; });
  // One more entry marks the end.
  if (count + 1 > budget / sizeof(Marker)) return false;
  markers.reserve(count + 1);
  for_each_stop(data, end, [&](const unsigned char* p) {
    const StopFacts facts = stop_facts(S, p, end);
    markers.push_back({static_cast<std::uint32_t>(p - data),
                       static_cast<std::uint16_t>(facts.end ? facts.end - p : 0), 1,
                       facts.symbol >= 0 ? &S.symbols.at(facts.symbol) : nullptr});
  });
  markers.push_back({static_cast<std::uint32_t>(text.size()), 0, 0, nullptr});
  // Where each marker's scene goes on: the first stop at or after its end,
  // found among the few stops its text may hold.
  for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
    const std::uint32_t end_of_marker = markers[i].at + markers[i].length;
    std::size_t j = i + 1;
    while (markers[j].at < end_of_marker) ++j;
    markers[i].next = static_cast<std::uint16_t>(j - i);
  }
  return true;
}

// Finds the stops of each block of a streamed template as the block is
// read, for later scenes over the same file. Only a file read in whole
// blocks, each at its place, can be found again block by block; and the
// stops must fit in budget bytes. Gives up, freeing what it gathered,
// otherwise.
struct BlockIndexer {
  Definitions& S;
  std::vector<BlockStop>& stops;
  std::vector<std::uint32_t>& first;
  std::size_t block_size;
  std::size_t budget;
  bool ok = true;
  std::size_t size = 0;  // bytes indexed
  bool short_block = false;

  void give_up() {
    ok = false;
    std::vector<BlockStop>().swap(stops);
    std::vector<std::uint32_t>().swap(first);
  }
};

void index_block(BlockIndexer& indexer, std::size_t start, const unsigned char* data, std::size_t size) {
  if (!indexer.ok) return;
  if (indexer.short_block || start != indexer.size) return indexer.give_up();
  indexer.short_block = size != indexer.block_size;
  indexer.size += size;
  for_each_stop(data, data + size, [&](const unsigned char* p) {
    if (!indexer.ok) return;
    if ((indexer.stops.size() + 1) * sizeof(BlockStop) + (indexer.first.size() + 1) * sizeof(std::uint32_t) >
        indexer.budget)
      return indexer.give_up();
    const StopFacts facts = stop_facts(indexer.S, p, data + size);
    indexer.stops.push_back({static_cast<std::uint16_t>(p - data),
                             static_cast<std::uint16_t>(facts.end ? facts.end - p : 0),
                             static_cast<std::int32_t>(facts.symbol)});
  });
  if (!indexer.ok) return;
  // Blocks without a stop take room too.
  if (indexer.stops.size() * sizeof(BlockStop) + (indexer.first.size() + 1) * sizeof(std::uint32_t) > indexer.budget)
    return indexer.give_up();
  indexer.first.push_back(static_cast<std::uint32_t>(indexer.stops.size()));
}

// "<template>:<line>" for a warning about the byte at offset.
std::string place(const Definitions& S, const Source& source, std::size_t offset) {
  return S.where.file + ":" + std::to_string(source.line_at(offset));
}

std::string shown(int c) {
  if (c == EOF) return "the end of the template";
  if (c == '\n') return "the line end";
  if (c == ' ') return "a blank";
  if (c < 32 || c > 126) return "a control character";
  return "\"" + std::string(1, static_cast<char>(c)) + "\"";
}

void warn_lone_ampersand(Definitions& S, const Source& source, std::size_t offset, int next) {
  if (!S.warnings.first("& " + std::to_string(offset))) return;
  S.warnings.print(place(S, source, offset),
                   "\"&\" outside any block ends a block that is not there: it is left out with "
                   "the character after it (" + shown(next) +
                       "); to write \"&\", define amp = \"&\" and write @amp@");
}

void warn_open_at(Definitions& S, const Source& source, std::size_t offset) {
  if (!S.warnings.first("@ " + std::to_string(offset))) return;
  S.warnings.print(place(S, source, offset),
                   "\"@\" without a closing \"@\" within " + std::to_string(TEXT_MAX) +
                       " characters is copied as text; to write \"@\", define at = \"@\" and "
                       "write @at@");
}

void warn_open_block(Definitions& S, const Source& source, std::size_t offset, bool left_out) {
  if (!S.warnings.first("block " + std::to_string(offset))) return;
  S.warnings.print(place(S, source, offset),
                   std::string("this block has no closing \"&\"") +
                       (left_out ? ": everything after it was left out of frame " + std::to_string(S.frame)
                                 : " before the end of the template") +
                       "; end it with a \"&\"");
}

// One scene's pass: the blocks open at the place reached, and the work for
// each stop.
class Pass {
 public:
  Pass(Definitions& state, Source& source, Output& output) : S(state), source_(source), output_(output) {}

  /// From stop to stop through a streamed template, or a held one without
  /// an index, searching for each.
  void run_searching() {
    for (;;) {
      // A streamed template is read on when its block is used up.
      if (source_.pos == source_.end && !refill(source_)) return finish();
      const unsigned char* run = source_.data + source_.pos;
      const unsigned char* stop = find_stop(run, source_.data + source_.end, skip_depth_ == 0);
      if (skip_depth_ == 0) copy_padded(run, stop);
      source_.pos = static_cast<std::size_t>(stop - source_.data);
      if (source_.pos != source_.end) step();
    }
  }

  /// From stop to stop through a held template by its index. A marker
  /// found when the template was read has its end and symbol known.
  void run_indexed(const std::vector<Marker>& markers) {
    const unsigned char* data = source_.data;
    // The last entry stands at the end of the template.
    const Marker* last = &markers.back();
    const Marker* marker = markers.data();
    for (;;) {
      // Here marker is the first stop at or after pos, whether copying or
      // not; a left-out block goes on to its next "&".
      if (skip_depth_ == 0) {
        copy_padded(data + source_.pos, data + marker->at);
      } else {
        while (marker != last && data[marker->at] != '&') ++marker;
      }
      source_.pos = marker->at;
      if (marker->length != 0) {
        source_.pos = marker->at + marker->length;
        take(data + marker->at, marker->length, marker->symbol, marker->at);
        marker += marker->next;
        continue;
      }
      if (marker == last) return finish();
      step();
      // The stops the step consumed are passed.
      while (marker->at < source_.pos) ++marker;
    }
  }

  /// From stop to stop through a streamed template whose blocks' stops
  /// were found in an earlier scene of the same file, of size bytes. False
  /// when a block does not come as it came then: the caller searches on.
  bool run_blocks(const std::vector<BlockStop>& stops, const std::vector<std::uint32_t>& first, std::size_t size) {
    const std::size_t block_size = source_.block_size;
    for (;;) {
      if (source_.pos == source_.end && !refill(source_)) {
        finish();
        return true;
      }
      const std::size_t k = source_.block_start / block_size;
      if (source_.block_start % block_size != 0 || k + 1 >= first.size() ||
          source_.end != std::min(block_size, size - source_.block_start))
        return false;
      const unsigned char* data = source_.data;
      const BlockStop* stop = stops.data() + first[k];
      const BlockStop* last = stops.data() + first[k + 1];
      while (stop != last && stop->at < source_.pos) ++stop;
      // As in run_indexed, stop is the first stop at or after pos.
      for (;;) {
        if (skip_depth_ == 0) {
          const std::size_t to = stop != last ? stop->at : source_.end;
          copy_padded(data + source_.pos, data + to);
          source_.pos = to;
        } else {
          while (stop != last && data[stop->at] != '&') ++stop;
          source_.pos = stop != last ? stop->at : source_.end;
        }
        if (stop == last) break;  // on to the next block
        if (stop->length != 0) {
          source_.pos = stop->at + stop->length;
          take(data + stop->at, stop->length, stop->symbol >= 0 ? &S.symbols.at(stop->symbol) : nullptr,
               source_.block_start + stop->at);
        } else {
          const std::size_t block = source_.block_start;
          step();
          // A step that read on into the next block finds its place there.
          if (source_.block_start != block) break;
        }
        while (stop != last && stop->at < source_.pos) ++stop;
      }
    }
  }

 private:
  // A run of the template: held in memory or a block, both padded.
  void copy_padded(const unsigned char* from, const unsigned char* to) {
    output_.put_padded(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
  }

  void open_block(double value, std::size_t at) {
    if (value <= 0.0 || skip_depth_ > 0) ++skip_depth_;
    if (open_blocks_++ == 0) outermost_block_ = at;
  }

  void close_block() {
    if (skip_depth_ > 0) --skip_depth_;
    --open_blocks_;
  }

  void finish() {
    if (open_blocks_ > 0) warn_open_block(S, source_, outermost_block_, skip_depth_ > 0);
  }

  // A stop whose extent is known, of length bytes, already consumed, at
  // offset at of the template: a marker and the symbol it names, if any, or
  // a closing "&". The one place such a stop is taken, whether an index
  // knew it or a step found it.
  [[gnu::always_inline]] void take(const unsigned char* stop, std::size_t length, Symbol* symbol, std::size_t at) {
    if (symbol) {
      if (*stop == '@')
        write_value(S, output_, *symbol);
      else  // taken even inside a left-out block, so its effects happen there too
        open_block(symbol_value(S, *symbol), at);
    } else if (*stop == '&' && !is_letter(stop[1]) && open_blocks_ > 0) {
      close_block();
    } else {
      take_unusual(stop, length, at);
    }
  }

  // A marker whose name no symbol has (error 11, naming it), or an "&"
  // outside any block: kept out of line, so that take stays small.
  [[gnu::noinline]] void take_unusual(const unsigned char* stop, std::size_t length, std::size_t at) {
    const std::string_view name(reinterpret_cast<const char*>(stop) + 1, length - 2);
    if (*stop == '@')
      write_symbol(S, output_, name);
    else if (is_letter(stop[1]))
      symbol_value(S, name);
    else
      warn_lone_ampersand(S, source_, at, stop[1]);
  }

  // The stop at source.pos: "@", "&" or a carriage return. Taken whole when
  // the bytes at hand show its extent, else byte by byte, reading on.
  void step() {
    const unsigned char* here = source_.data + source_.pos;
    const std::size_t at = source_.offset();
    const StopFacts facts = stop_facts(S, here, source_.data + source_.end);
    if (facts.end) {
      source_.pos = static_cast<std::size_t>(facts.end - source_.data);
      take(here, static_cast<std::size_t>(facts.end - here), facts.symbol >= 0 ? &S.symbols.at(facts.symbol) : nullptr,
           at);
      return;
    }
    const unsigned char c = *here;
    if (c == '@') {
      ++source_.pos;
      name_.clear();
      bool closed = false;
      for (;;) {
        const int ch = read_char(source_);
        if (ch == EOF) break;
        if (ch == '@') {
          closed = true;
          break;
        }
        name_.push_back(static_cast<char>(ch));
        if (name_.size() == TEXT_MAX) break;
      }
      if (closed) {
        write_symbol(S, output_, name_);
      } else {
        // Not a marker after all: give back every byte collected.
        output_.put("@");
        output_.put(name_);
        warn_open_at(S, source_, at);
      }
    } else if (c == '&') {
      ++source_.pos;
      const int d = read_char(source_);  // consumed whatever it is
      if (is_letter(d)) {
        name_.assign(1, static_cast<char>(d));
        for (;;) {
          // The character that ends the name is dropped.
          const int ch = read_char(source_);
          if (name_.size() == TEXT_MAX || !is_name_char(ch)) break;
          name_.push_back(static_cast<char>(ch));
        }
        open_block(symbol_value(S, name_), at);
      } else if (open_blocks_ > 0) {
        close_block();
      } else {
        warn_lone_ampersand(S, source_, at, d);
      }
    } else {
      // A carriage return, or a newline that replaced one.
      const char byte = static_cast<char>(read_char(source_));
      output_.put(std::string_view(&byte, 1));
    }
  }

  Definitions& S;
  Source& source_;
  Output& output_;
  // 64 bits: nesting deeper than this would take more template than exists.
  std::int64_t skip_depth_ = 0;
  // Every block opened and not yet closed, kept or left out, for warnings;
  // and where the outermost of them opened.
  std::int64_t open_blocks_ = 0;
  std::size_t outermost_block_ = 0;
  std::string name_;
};

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Points errors at the pass's line for as long as the pass runs.
class CountLinesWith {
 public:
  CountLinesWith(Where& where, const LineCounter& counter) : where_(where) { where_.counter = &counter; }
  ~CountLinesWith() { where_.counter = nullptr; }
  CountLinesWith(const CountLinesWith&) = delete;
  CountLinesWith& operator=(const CountLinesWith&) = delete;

 private:
  Where& where_;
};

}  // namespace

void Template::scan(Definitions& S, Output& out) {
  // The file as it is now: unchanged since it was read into memory, or read
  // afresh from its start. Only a regular file can be told unchanged.
  struct stat now {};
  const bool regular = ::fstat(fd_.get(), &now) == 0 && S_ISREG(now.st_mode);
  const bool fits = regular && static_cast<std::size_t>(now.st_size) <= memory_limit_;
  const bool unchanged = fits && memory_valid_ && same_file_state(now, identity_);
  if (!unchanged) {
    memory_valid_ = false;
    indexed_ = false;
    memory_.reset();
    held_size_ = 0;
    std::vector<Marker>().swap(markers_);
    ::lseek(fd_.get(), 0, SEEK_SET);  // fails on a pipe, which is read on
  }

  Source source;
  source.where = &S.where;
  source.fd = fd_.get();
  source.block_size = block_size_;
  CountLinesWith counting(S.where, source);
  if (fits && !unchanged) {
    // Read through the block path, each block straight to its place, so
    // read errors are reported the same way. Room for one more block and
    // the padding is kept ahead, since the file may grow while read.
    std::size_t capacity = 0;
    for (;;) {
      const std::size_t got = source.block_start + source.end;
      if (capacity < got + block_size_ + Output::PAD) {
        const std::size_t larger = std::max(static_cast<std::size_t>(now.st_size), 2 * got) + block_size_ + Output::PAD;
        std::unique_ptr<char[]> grown(new char[larger]);
        if (got > 0) std::memcpy(grown.get(), memory_.get(), got);
        memory_ = std::move(grown);
        capacity = larger;
      }
      source.block = reinterpret_cast<unsigned char*>(memory_.get()) + got;
      if (!refill(source)) break;
    }
    held_size_ = source.block_start + source.end;
    // Runs are copied in whole pieces that may read past their end.
    std::memset(memory_.get() + held_size_, 0, Output::PAD);
    // Kept for later scenes only if the file did not change while read.
    struct stat after {};
    memory_valid_ = ::fstat(fd_.get(), &after) == 0 && same_file_state(now, after);
    identity_ = now;
    // The stops take their room from the same limit as the template.
    indexed_ = held_size_ <= memory_limit_ &&
               find_markers(S, std::string_view(memory_.get(), held_size_), memory_limit_ - held_size_, markers_);
    source = Source();
    source.where = &S.where;
    source.fd = fd_.get();
  }
  if (fits) {
    source.data = reinterpret_cast<const unsigned char*>(memory_.get());
    source.end = held_size_;
    source.at_end = true;
    Pass pass(S, source, out);
    if (indexed_)
      pass.run_indexed(markers_);
    else
      pass.run_searching();
    return;
  }

  if (!block_) block_.reset(new unsigned char[block_size_ + Output::PAD]());
  source.block = block_.get();
  Pass pass(S, source, out);
  const bool same_file = regular && same_file_state(now, stream_identity_);
  if (blocks_ == Blocks::READY && same_file) {
    if (pass.run_blocks(block_stops_, block_first_, stream_size_)) return;
    // The file came in other blocks than before: searched from here on.
    blocks_ = Blocks::NONE;
    std::vector<BlockStop>().swap(block_stops_);
    std::vector<std::uint32_t>().swap(block_first_);
    pass.run_searching();
    return;
  }
  if (!regular || (blocks_ == Blocks::NOT_KEPT && same_file)) {
    pass.run_searching();
    return;
  }
  // A regular file seen for the first time, or changed: its stops are found
  // as its blocks are read in this scene.
  blocks_ = Blocks::NONE;
  block_stops_.clear();
  block_first_.assign(1, 0);
  BlockIndexer indexer{S, block_stops_, block_first_, block_size_, index_limit_};
  source.indexer = &indexer;
  pass.run_searching();
  source.indexer = nullptr;
  struct stat after {};
  const bool kept = ::fstat(fd_.get(), &after) == 0 && same_file_state(now, after) &&
                    indexer.size == static_cast<std::size_t>(now.st_size);
  stream_identity_ = now;
  stream_size_ = indexer.size;
  blocks_ = indexer.ok && kept ? Blocks::READY : Blocks::NOT_KEPT;
  if (blocks_ != Blocks::READY) {
    std::vector<BlockStop>().swap(block_stops_);
    std::vector<std::uint32_t>().swap(block_first_);
  }
}
