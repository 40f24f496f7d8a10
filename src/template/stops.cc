#include "template/stops.h"

namespace meridex {

namespace {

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

}  // namespace

bool index_stops(Definitions& S, std::string_view text, std::size_t budget, std::vector<Marker>& markers) {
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
                       static_cast<std::uint32_t>(facts.end ? facts.end - p : 0),
                       facts.symbol >= 0 ? &S.symbols.at(facts.symbol) : nullptr});
  });
  markers.push_back({static_cast<std::uint32_t>(text.size()), 0, nullptr});
  return true;
}

}  // namespace meridex
