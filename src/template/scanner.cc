#include "template/scanner.h"

#include <cstdint>
#include <cstring>
#include <string>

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
  source.pos = 0;
  source.end = count;
  return true;
}

// Every byte that markers read goes through here, so line counting and the
// dropping of a carriage return before a newline happen in one place; bulk
// runs count their newlines in find_stop.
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
  while (end - p >= 16) {
    // Newline counts gather in byte lanes; at most 255 steps before summing.
    __m128i counts = _mm_setzero_si128();
    int steps = 0;
    int mask = 0;
    for (; steps < 255 && end - p >= 16; ++steps, p += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, at)),
                                   _mm_cmpeq_epi8(bytes, cr));
      mask = _mm_movemask_epi8(stops);
      if (mask != 0) break;
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, nl));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    lines += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    if (mask != 0) {
      const unsigned char* stop = p + __builtin_ctz(static_cast<unsigned>(mask));
      for (; p < stop; ++p) lines += *p == '\n';
      current_line += lines;
      return stop;
    }
  }
#endif
  for (; p < end && !is_stop(*p, copying); ++p) lines += *p == '\n';
  current_line += lines;
  return p;
}

}  // namespace

void scan_template(std::FILE* in, std::FILE* out) {
  static Source source;
  source.file = in;
  source.pos = source.end = 0;
  source.at_end = false;
  // 64 bits: nesting deeper than this would take more template than exists.
  std::int64_t skip_depth = 0;
  std::string name;
  current_line = 1;
  for (;;) {
    if (source.pos == source.end && !refill(source)) return;
    const unsigned char* run = source.buffer + source.pos;
    const unsigned char* stop = find_stop(run, source.buffer + source.end, skip_depth == 0);
    if (skip_depth == 0) std::fwrite(run, 1, static_cast<std::size_t>(stop - run), out);
    source.pos = static_cast<std::size_t>(stop - source.buffer);
    if (source.pos == source.end) continue;

    int c = read_char(source);
    if (c == '@') {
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
        write_symbol(out, name);
      } else {
        // Not a marker after all: give back every byte collected.
        std::fputc('@', out);
        std::fwrite(name.data(), 1, name.size(), out);
      }
    } else if (c == '&') {
      int d = read_char(source);  // consumed whatever it is
      if (is_letter(d)) {
        name.assign(1, static_cast<char>(d));
        for (;;) {
          // The character that ends the name is dropped.
          int ch = read_char(source);
          if (name.size() == MARKER_TEXT_MAX || !is_name_char(ch)) break;
          name.push_back(static_cast<char>(ch));
        }
        // Taken even inside a left-out block, so its effects happen there too.
        double value = symbol_value(name);
        if (value <= 0.0 || skip_depth > 0) ++skip_depth;
      } else if (skip_depth > 0) {
        --skip_depth;
      }
    } else {
      std::fputc(c, out);  // a carriage return, or a newline that replaced one
    }
  }
}
