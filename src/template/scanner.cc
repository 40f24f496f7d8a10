#include "template/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/errors.h"
#include "expr/evaluator.h"
#include "template/substitute.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t MARKER_TEXT_MAX = 255;
constexpr std::size_t BLOCK_SIZE = 1 << 16;

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(int c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The template read in fixed blocks: memory stays bounded whatever its size,
// and plain runs are found and copied in bulk.
struct Source {
  std::FILE* file;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;
  unsigned char buffer[BLOCK_SIZE];
};

bool refill(Source& source) {
  if (source.at_end) return false;
  std::size_t count = std::fread(source.buffer, 1, BLOCK_SIZE, source.file);
  if (count == 0) {
    // A read error would otherwise look like an end that never comes.
    if (std::ferror(source.file)) report_error(ERR_FILE_SYSTEM, current_file_name);
    source.at_end = true;
    return false;
  }
  // A block that met the end is the last: asking again could only find the
  // end, at the cost of a system call per scene.
  source.at_end = std::feof(source.file) != 0;
  source.pos = 0;
  source.end = count;
  return true;
}

// Bytes that markers read one at a time go through here, so line counting
// and the dropping of a carriage return before a newline happen in one place.
// Bulk runs count their newlines in find_stop; the in-block marker paths
// below take no line end but the one that ends a block name.
int read_char(Source& source) {
  if (source.pos == source.end && !refill(source)) return EOF;
  int c = source.buffer[source.pos++];
  if (c == '\r' && (source.pos < source.end || refill(source)) &&
      source.buffer[source.pos] == '\n') {
    ++source.pos;
    c = '\n';
  }
  if (c == '\n') ++current_line;
  return c;
}

bool is_stop(unsigned char c, bool copying) {
  return c == '&' || (copying && (c == '@' || c == '\r'));
}

#if defined(__SSE2__)
// -1 in a lane for each newline byte, 0 elsewhere, becomes a count in each
// 64-bit half.
__m128i newline_counts(__m128i newlines) {
  return _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), newlines), _mm_setzero_si128());
}

// 16 bytes loaded from FIRST_LANES + 16 - i select the first i lanes.
alignas(16) constexpr unsigned char FIRST_LANES[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
#endif

// The first byte in [p, end) that the scanner must look at itself, adding the
// newlines before it to current_line. While copying that is "@", "&" or a
// carriage return; inside a left-out block only "&" matters, since an "@"
// there is dropped like any other byte.
const unsigned char* find_stop(const unsigned char* p, const unsigned char* end, bool copying) {
  std::uint32_t lines = 0;
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i at = _mm_set1_epi8(copying ? '@' : '&');
  const __m128i cr = _mm_set1_epi8(copying ? '\r' : '&');
  const __m128i nl = _mm_set1_epi8('\n');
  auto stops_in = [&](__m128i bytes) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, at)),
                        _mm_cmpeq_epi8(bytes, cr));
  };
  auto load = [](const unsigned char* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  __m128i counts = _mm_setzero_si128();
  // The stop in the 16 bytes at q, or -1; counts the newlines before it.
  auto stop_in_chunk = [&](const unsigned char* q) {
    __m128i bytes = load(q);
    __m128i newlines = _mm_cmpeq_epi8(bytes, nl);
    int mask = _mm_movemask_epi8(stops_in(bytes));
    int index = mask == 0 ? 16 : __builtin_ctz(static_cast<unsigned>(mask));
    newlines = _mm_and_si128(newlines, load(FIRST_LANES + 16 - index));
    counts = _mm_add_epi64(counts, newline_counts(newlines));
    return mask == 0 ? -1 : index;
  };
  auto add_counts = [&] {
    lines += static_cast<std::uint32_t>(_mm_cvtsi128_si32(counts)) +
             static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(counts, 8)));
  };
  while (end - p >= 16) {
    // Four chunks one at a time: short runs, as between the markers of a
    // dense template, end here.
    for (int i = 0; i < 4 && end - p >= 16; ++i, p += 16) {
      int index = stop_in_chunk(p);
      if (index >= 0) {
        add_counts();
        current_line += lines;
        return p + index;
      }
    }
    // Then groups of four chunks with one test each, up to the group that
    // holds a stop, which the chunks above then take apart.
    for (; end - p >= 64; p += 64) {
      __m128i a = load(p), b = load(p + 16), c = load(p + 32), d = load(p + 48);
      __m128i stops = _mm_or_si128(_mm_or_si128(stops_in(a), stops_in(b)),
                                   _mm_or_si128(stops_in(c), stops_in(d)));
      if (_mm_movemask_epi8(stops) != 0) break;
      __m128i newlines = _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(a, nl), _mm_cmpeq_epi8(b, nl)),
                                      _mm_add_epi8(_mm_cmpeq_epi8(c, nl), _mm_cmpeq_epi8(d, nl)));
      counts = _mm_add_epi64(counts, newline_counts(newlines));
    }
  }
  add_counts();
#endif
  for (; p < end && !is_stop(*p, copying); ++p) lines += *p == '\n';
  current_line += lines;
  return p;
}

// The first "@", newline or carriage return in [p, end), or end.
const unsigned char* find_marker_end(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i at = _mm_set1_epi8('@');
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, at), _mm_cmpeq_epi8(bytes, nl)),
                                _mm_cmpeq_epi8(bytes, cr));
    int mask = _mm_movemask_epi8(ends);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != '@' && *p != '\n' && *p != '\r') ++p;
  return p;
}

// The text of an @name@ marker that lies whole in the block and holds no
// line end, as nearly all do: viewed in place, with its closing "@" consumed.
// Anything else is left to the byte-wise collection.
bool marker_text_in_block(Source& source, std::string_view& text) {
  const unsigned char* start = source.buffer + source.pos;
  const unsigned char* limit = start + std::min(MARKER_TEXT_MAX, source.end - source.pos);
  const unsigned char* p = find_marker_end(start, limit);
  if (p == limit || *p != '@') return false;
  text =
      std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  source.pos = static_cast<std::size_t>(p + 1 - source.buffer);
  return true;
}

// The same for the name after an "&" whose first letter has been read, when
// the character that ends it lies in the block too and is not a carriage
// return; that character is consumed.
bool block_name_in_block(Source& source, std::string_view& name) {
  const unsigned char* start = source.buffer + source.pos - 1;  // the letter
  const unsigned char* limit = start + std::min(MARKER_TEXT_MAX, source.end - source.pos + 1);
  const unsigned char* p = start + 1;
  while (p < limit && is_name_char(*p)) ++p;
  if (p == source.buffer + source.end || *p == '\r') return false;
  if (*p == '\n') ++current_line;
  name =
      std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  source.pos = static_cast<std::size_t>(p + 1 - source.buffer);
  return true;
}

// Runs the pass, writing through output.
void scan(Source& source, Output& output) {
  // 64 bits: nesting deeper than this would take more template than exists.
  std::int64_t skip_depth = 0;
  std::string name;
  current_line = 1;
  for (;;) {
    if (source.pos == source.end && !refill(source)) return;
    const unsigned char* run = source.buffer + source.pos;
    const unsigned char* stop = find_stop(run, source.buffer + source.end, skip_depth == 0);
    if (skip_depth == 0)
      put(output, std::string_view(reinterpret_cast<const char*>(run),
                                   static_cast<std::size_t>(stop - run)));
    source.pos = static_cast<std::size_t>(stop - source.buffer);
    if (source.pos == source.end) continue;

    // A stop is "@", "&" or a carriage return; only the last needs read_char.
    const unsigned char c = *stop;
    if (c == '@') {
      ++source.pos;
      std::string_view text;
      if (marker_text_in_block(source, text)) {
        write_symbol(output, text);
        continue;
      }
      name.clear();
      bool closed = false;
      for (;;) {
        int ch = read_char(source);
        if (ch == EOF) break;
        if (ch == '@') {
          closed = true;
          break;
        }
        name.push_back(static_cast<char>(ch));
        if (name.size() == MARKER_TEXT_MAX) break;
      }
      if (closed) {
        write_symbol(output, name);
      } else {
        // Not a marker after all: give back every byte collected.
        put(output, "@");
        put(output, name);
      }
    } else if (c == '&') {
      ++source.pos;
      int d = read_char(source);  // consumed whatever it is
      if (is_letter(d)) {
        std::string_view block_name;
        if (!block_name_in_block(source, block_name)) {
          name.assign(1, static_cast<char>(d));
          for (;;) {
            // The character that ends the name is dropped.
            int ch = read_char(source);
            if (name.size() == MARKER_TEXT_MAX || !is_name_char(ch)) break;
            name.push_back(static_cast<char>(ch));
          }
          block_name = name;
        }
        // Taken even inside a left-out block, so its effects happen there too.
        double value = symbol_value(block_name);
        if (value <= 0.0 || skip_depth > 0) ++skip_depth;
      } else if (skip_depth > 0) {
        --skip_depth;
      }
    } else {
      // A carriage return, or a newline that replaced one.
      const char byte = static_cast<char>(read_char(source));
      put(output, std::string_view(&byte, 1));
    }
  }
}

// The pass's two 64 KB buffers, kept for the whole run and reused by every
// scene.
Source template_source;
Output scene_output;

// An error ends the process through exit, which runs this before it closes
// the streams, so the output file keeps every byte the pass wrote.
void flush_at_exit() { flush(scene_output); }

}  // namespace

void scan_template(std::FILE* in, std::FILE* out) {
  [[maybe_unused]] static const bool flushes_at_exit = std::atexit(flush_at_exit) == 0;
  template_source.file = in;
  template_source.pos = template_source.end = 0;
  template_source.at_end = false;
  scene_output.file = out;
  scene_output.used = 0;
  try {
    scan(template_source, scene_output);
  } catch (...) {
    // An error in an in-process run unwinds instead; the same holds.
    flush(scene_output);
    throw;
  }
  flush(scene_output);
}
