#include "base/number_form.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <system_error>

namespace meridex {

// Two half-up cuts decide the digits: the exact value of the double is cut
// to 16 significant digits on its 17th and further digits, then to six
// decimals. The sixteen digits come from std::to_chars, which gives the
// decimal value of a double correctly rounded to any number of digits; for
// the magnitudes met in practice one 128-bit product gives them faster, and
// a scene of many changing values spends a third of its time writing them.

namespace {

// base^0, base^1, ... base^(N-1).
template <std::uint64_t base, std::size_t N>
constexpr std::array<std::uint64_t, N> powers() {
  std::array<std::uint64_t, N> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < N; ++i) p[i] = p[i - 1] * base;
  return p;
}
constexpr std::array<std::uint64_t, 20> POW10 = powers<10, 20>();
constexpr std::array<std::uint64_t, 28> POW5 = powers<5, 28>();

using u128 = unsigned __int128;

constexpr u128 pow10_128(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// The fast path covers 2^FAST_MIN_EXP <= |v| < 2^(FAST_MAX_EXP + 1). Below it
// every value writes as zero; above it m * 2^e no longer fits in 128 bits.
constexpr int FAST_MIN_EXP = -24;
constexpr int FAST_MAX_EXP = 127;

// floor(b * log10(2)), by a fixed-point multiply (C++20 defines >> on
// negative values as an arithmetic shift).
constexpr int floor_log10_pow2(int b) { return (b * 78913) >> 18; }

// The estimate must be exact over the fast range: 10^k <= 2^b < 10^(k+1).
constexpr bool log10_estimate_holds() {
  for (int b = FAST_MIN_EXP; b <= FAST_MAX_EXP; ++b) {
    int k = floor_log10_pow2(b);
    if (b >= 0) {
      if (k < 0 || k > 38) return false;
      u128 two_b = u128{1} << b;
      if (pow10_128(k) > two_b) return false;          // 10^k <= 2^b
      if ((two_b + 9) / 10 > pow10_128(k)) return false;  // 2^b < 10^(k+1)
    } else {
      if (k >= 0 || -k > 38) return false;
      u128 two_nb = u128{1} << -b;
      if (two_nb > pow10_128(-k)) return false;       // 10^k <= 2^b
      if (pow10_128(-k - 1) >= two_nb) return false;  // 2^b < 10^(k+1)
    }
  }
  return true;
}
static_assert(log10_estimate_holds());
static_assert(16 - floor_log10_pow2(FAST_MIN_EXP) < static_cast<int>(POW5.size()));


// Digits of |v| in scientific form: digits[0] stands for 10^exponent.
struct Digits {
  char digits[800];
  int count = 0;
  int exponent = 0;
};

// |v| with `precision` digits after the first, correctly rounded.
Digits scientific(double v, int precision) {
  char text[900];
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::scientific, precision);
  Digits d;
  if (ec != std::errc()) std::abort();  // the buffer holds every double's digits
  const char* p = text;
  for (; *p != 'e' && p < end; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  // The exponent: "e", a sign, at least two digits.
  const bool negative = p[1] == '-';
  for (p += 2; p < end; ++p) d.exponent = d.exponent * 10 + (*p - '0');
  if (negative) d.exponent = -d.exponent;
  return d;
}

// Sixteen significant digits of |v| (10^15 <= result < 10^16) cut half up on
// the exact remainder; p is the power of ten of the leading digit.
std::uint64_t sixteen_digits(double v, int& p) {
  // Four digits after the sixteenth, correctly rounded, decide the cut unless
  // they read 5000: then the remainder lies within half a unit of the fourth
  // of a tie, and only the exact expansion (at most 767 significant digits)
  // tells. A rounding that carried into the sixteen digits has already
  // made the cut correctly and leaves 0000.
  Digits d = scientific(v, 19);
  if (d.digits[16] == '5' && d.digits[17] == '0' && d.digits[18] == '0' && d.digits[19] == '0')
    d = scientific(v, 780);
  std::uint64_t sixteen = 0;
  for (int i = 0; i < 16; ++i) sixteen = sixteen * 10 + static_cast<std::uint64_t>(d.digits[i] - '0');
  p = d.exponent;
  if (d.digits[16] >= '5' && ++sixteen == POW10[16]) {
    sixteen = POW10[15];
    ++p;
  }
  return sixteen;
}

// The sixteen digits by integer arithmetic: |v| * 10^j exactly, with j chosen
// to leave 17 or 18 digits before the point, from one 64x128-bit product.
// Covers the magnitudes met in practice, FAST_MIN_EXP <= b <= FAST_MAX_EXP.
std::uint64_t sixteen_digits_fast(double v, int b, int& p) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = b - 52;
  // f = floor(|v| * 10^j) exactly, chosen to have 17 or 18 digits:
  // 10^k <= 2^b gives f >= 10^16, 2^(b+1) < 2 * 10^(k+1) gives f < 2 * 10^17.
  const int k = floor_log10_pow2(b);
  const int j = 16 - k;
  u128 f;
  if (j >= 0) {
    // |v| * 10^j = m * 5^j * 2^(e+j); m * 5^24 < 2^109.
    const u128 t = static_cast<u128>(m) * POW5[static_cast<std::size_t>(j)];
    const int shift = e + j;
    f = shift >= 0 ? t << shift : t >> -shift;
  } else {
    // Only for |v| >= 2^57, so e >= 5 and |v| is the integer m << e < 2^128.
    f = (static_cast<u128>(m) << e) / pow10_128(-j);
  }
  const std::uint64_t f64 = static_cast<std::uint64_t>(f);
  p = k;  // the leading digit of |v| stands for 10^p
  std::uint64_t d;
  unsigned seventeenth;
  if (f64 >= POW10[17]) {
    p = k + 1;
    d = f64 / 100;
    seventeenth = static_cast<unsigned>(f64 / 10 % 10);
  } else {
    d = f64 / 10;
    seventeenth = static_cast<unsigned>(f64 % 10);
  }
  if (seventeenth >= 5 && ++d == POW10[16]) {
    d = POW10[15];
    ++p;
  }
  return d;
}

char* write_text(const char* text, char* o) {
  while (*text) *o++ = *text++;
  return o;
}

// d / 10^N cut half up; by a constant, so the compiler multiplies.
template <std::size_t N>
std::uint64_t cut_half_up(std::uint64_t d) {
  constexpr std::uint64_t unit = POW10[N];
  const std::uint64_t q = d / unit;
  return q + (d - q * unit >= unit / 2 ? 1 : 0);
}

template <std::size_t... N>
std::uint64_t cut_half_up(std::uint64_t d, std::size_t n, std::index_sequence<N...>) {
  using Cut = std::uint64_t (*)(std::uint64_t);
  static constexpr Cut cuts[] = {cut_half_up<N + 1>...};
  return cuts[n - 1](d);
}

// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> make_pairs() {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr std::array<char, 200> PAIRS = make_pairs();

// Writes n (< 10^16) in decimal; o has room for 16 bytes.
char* write_digits(std::uint64_t n, char* o) {
  // Written backwards into the first half; the second is what a whole
  // 16-byte copy reads past the digits.
  char buf[32] = {};
  char* e = buf + 16;
  char* b = e;
  while (n >= 100) {
    b -= 2;
    std::memcpy(b, &PAIRS[2 * (n % 100)], 2);
    n /= 100;
  }
  if (n >= 10) {
    b -= 2;
    std::memcpy(b, &PAIRS[2 * n], 2);
  } else {
    *--b = static_cast<char>('0' + n);
  }
  // At most 16 bytes: copied whole, then the cursor set.
  std::memcpy(o, b, 16);
  return o + (e - b);
}

// Writes ".dddddd" for n < 10^6.
char* write_decimals(std::uint64_t n, char* o) {
  const std::uint64_t high = n / 10000;
  const std::uint64_t rest = n % 10000;
  *o = '.';
  std::memcpy(o + 1, &PAIRS[2 * high], 2);
  std::memcpy(o + 3, &PAIRS[2 * (rest / 100)], 2);
  std::memcpy(o + 5, &PAIRS[2 * (rest % 100)], 2);
  return o + 7;
}

// Writes the 16-digit form d * 10^(p-15), 10^15 <= d < 10^16, cut half up to
// six decimals.
char* write_sixteen(std::uint64_t d, int p, char* o) {
  if (p >= 15) {
    // Every digit of d lies before the point: d, then zeros.
    o = write_digits(d, o);
    for (int t = p - 15; t > 0; --t) *o++ = '0';
    std::memcpy(o, ".000000", 7);
    return o + 7;
  }
  if (p >= 9) {
    // The last 15 - p digits of d are decimals, six of them at most.
    const auto k = static_cast<std::size_t>(15 - p);
    o = write_digits(d / POW10[k], o);
    return write_decimals(d % POW10[k] * POW10[6 - k], o);
  }
  const int s = 9 - p;  // digits of d below the sixth decimal
  // Millionths; when even the seventh decimal is 0, none.
  const std::uint64_t q =
      s <= 16 ? cut_half_up(d, static_cast<std::size_t>(s), std::make_index_sequence<16>()) : 0;
  o = write_digits(q / 1000000, o);
  return write_decimals(q % 1000000, o);
}

}  // namespace

std::size_t format_number(double v, char* out) {
  char* o = out;
  if (std::signbit(v)) *o++ = '-';
  if (std::isinf(v)) return static_cast<std::size_t>(write_text("infinity", o) - out);
  if (std::isnan(v)) return static_cast<std::size_t>(write_text("nan", o) - out);
  // Below 2^-24 (< 6e-8) even the cut to 16 digits stays under 5e-7.
  if (std::fabs(v) < 0x1p-24) return static_cast<std::size_t>(write_text("0.000000", o) - out);
  int p = 0;
  // 2^b <= |v| < 2^(b+1)
  const int b = static_cast<int>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7ff) - 1023;
  const std::uint64_t d = b <= FAST_MAX_EXP ? sixteen_digits_fast(v, b, p) : sixteen_digits(v, p);
  return static_cast<std::size_t>(write_sixteen(d, p, o) - out);
}

std::string format_number(double v) {
  char buf[NUMBER_FORM_MAX];
  return std::string(buf, format_number(v, buf));
}

}  // namespace meridex
