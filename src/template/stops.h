#pragma once
// Finding the stops of a template: the bytes a pass must look at itself
// ("@", "&", a carriage return), what the bytes at hand show of each, and the
// index of a held template's stops.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/chars.h"
#include "definitions/definitions.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace meridex {
#endif

/// Whether the pass must look at byte c itself: while copying "@", "&" and
/// a carriage return; inside a left-out block only "&", since an "@" there
/// is dropped like any other byte.
inline bool is_stop(unsigned char c, bool copying) { return c == '&' || (copying && (c == '@' || c == '\r')); }

/// The first stop in [p, end), or end.
inline const unsigned char* find_stop(const unsigned char* p, const unsigned char* end, bool copying) {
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

/// What the bytes before end show of the stop at p: for an "@name@" or
/// "&name" whose text lies on one line and before end, and for an "&" that
/// closes a block, where it ends (after the closing "@", the character that
/// ends the block name, or the character the closing "&" takes along); and
/// the position of the symbol a marker names, or -1. Each stop is worked
/// out from its own place, since where a marker begins depends on where a
/// scene's copying resumes. end == nullptr: the pass must take it byte by
/// byte.
struct StopFacts {
  const unsigned char* end = nullptr;
  std::int64_t symbol = -1;
};

inline StopFacts stop_facts(Definitions& S, const unsigned char* p, const unsigned char* end) {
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

/// A stop of a held template, found once with its facts.
struct Marker {
  std::uint32_t at;
  /// The bytes it takes when its extent is known (StopFacts), else 0.
  std::uint32_t length;
  /// The symbol a marker names, if any.
  Symbol* symbol;
};

/// Fills markers with the stops of a held template, in order, and one more
/// entry at its end, unless they would take more than budget bytes (then
/// false, and markers stays empty).
bool index_stops(Definitions& S, std::string_view text, std::size_t budget, std::vector<Marker>& markers);

}  // namespace meridex
