#pragma once
// Hashing and comparing symbol names. Names are short and a streamed
// template looks one up per marker, so both read a name in at most a few
// 8-byte pieces, without a call.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace meridex {

namespace names_detail {

inline std::uint64_t load(const char* p, std::size_t size) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, size);
  return v;
}

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace names_detail

/// A 64-bit hash of a name whose top bits are well spread.
inline std::uint64_t name_hash(std::string_view name) {
  using names_detail::load;
  using names_detail::mix;
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) a = mix(a ^ load(p + i, 8), 0x9e3779b97f4a7c15u);
    b = load(p + n - 8, 8);
  } else if (n >= 4) {
    a = load(p, 4);
    b = load(p + n - 4, 4);
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
  }
  return mix(mix(a ^ 0xa0761d6478bd642fu, b ^ n ^ 0xe7037ed1a0b428dbu), 0x8ebc6af09c88c6e3u);
}

/// Whether two names are the same bytes, compared in the pieces the hash reads.
inline bool same_name(std::string_view a, std::string_view b) {
  using names_detail::load;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load(p + i, 8) != load(q + i, 8)) return false;
    return load(p + n - 8, 8) == load(q + n - 8, 8);
  }
  if (n >= 4) return load(p, 4) == load(q, 4) && load(p + n - 4, 4) == load(q + n - 4, 4);
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

}  // namespace meridex
