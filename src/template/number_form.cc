#include "template/number_form.h"

#include <array>
#include <bit>
#include <cstdint>

// Two steps decide the digits: the exact value of the double is cut to 16
// significant digits (half up on the 17th digit), and that 16-digit number is
// then cut to six decimals (half up on the seventh). Doing it ourselves, from
// the exact binary value, keeps the bytes the same whatever the C library's
// printf does with ties.
//
// format_number_exact expands the whole exact value in decimal and rounds on
// the digit string; it works for every double but costs a big-number
// multiply. format_number handles the magnitudes met in practice with one
// 64x64->128-bit product and integer rounding, and hands the rest over.

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kBillion = 1000000000;

constexpr std::array<std::uint64_t, 20> make_pow10() {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<std::uint64_t, 20> kPow10 = make_pow10();

constexpr std::array<std::uint64_t, 28> make_pow5() {
  std::array<std::uint64_t, 28> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}
constexpr std::array<std::uint64_t, 28> kPow5 = make_pow5();

constexpr u128 pow10_128(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// The fast path covers 2^kFastMinExp <= |v| < 2^(kFastMaxExp + 1). Below it
// every value writes as zero; above it m * 2^e no longer fits in 128 bits.
constexpr int kFastMinExp = -24;
constexpr int kFastMaxExp = 127;

// floor(b * log10(2)), by a fixed-point multiply (C++20 defines >> on
// negative values as an arithmetic shift).
constexpr int floor_log10_pow2(int b) { return (b * 78913) >> 18; }

// The estimate must be exact over the fast range: 10^k <= 2^b < 10^(k+1).
constexpr bool log10_estimate_holds() {
  for (int b = kFastMinExp; b <= kFastMaxExp; ++b) {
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
static_assert(16 - floor_log10_pow2(kFastMinExp) < static_cast<int>(kPow5.size()));

char* write_text(const char* text, char* o) {
  while (*text) *o++ = *text++;
  return o;
}

// Writes the 16-digit form d * 10^(p-15), 10^15 <= d < 10^16, cut half up to
// six decimals.
char* write_sixteen(std::uint64_t d, int p, char* o) {
  if (p >= 9) {
    // No digit of d lies below the sixth decimal: write d, then zeros.
    char digits[16];
    for (int i = 15; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + d % 10);
      d /= 10;
    }
    for (int t = p; t >= -6; --t) {
      int i = p - t;
      *o++ = i < 16 ? digits[i] : '0';
      if (t == 0) *o++ = '.';
    }
    return o;
  }
  int s = 9 - p;  // digits of d below the sixth decimal
  std::uint64_t q = 0;  // millionths
  if (s <= 16) {
    q = d / kPow10[s];
    if (d % kPow10[s] >= 5 * kPow10[s - 1]) ++q;
  }  // else even the seventh decimal is 0
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0 || n < 7);
  while (n > 6) *o++ = buf[--n];
  *o++ = '.';
  while (n > 0) *o++ = buf[--n];
  return o;
}

// Multiplies a base-10^9 number (least significant limb first) by f < 2^32.
void multiply(std::uint32_t* limb, int& n, std::uint64_t f) {
  std::uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t x = limb[i] * f + carry;
    limb[i] = static_cast<std::uint32_t>(x % kBillion);
    carry = x / kBillion;
  }
  while (carry != 0) {
    limb[n++] = static_cast<std::uint32_t>(carry % kBillion);
    carry /= kBillion;
  }
}

}  // namespace

std::size_t format_number_exact(double v, char* out) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const int exponent_field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  char* o = out;
  if (bits >> 63) *o++ = '-';
  if (exponent_field == 0x7ff) return write_text(fraction ? "nan" : "infinity", o) - out;

  // v = m * 2^e exactly.
  std::uint64_t m = exponent_field == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  int e = exponent_field == 0 ? -1074 : exponent_field - 1075;
  if (m == 0) return write_text("0.000000", o) - out;

  // The exact value in decimal: m * 2^e for e >= 0, else the digits of
  // m * 5^-e with the point -e places from the right. m * 5^1074 has at most
  // 768 digits, 86 limbs.
  std::uint32_t limb[90];
  int n = 0;
  limb[n++] = static_cast<std::uint32_t>(m % kBillion);
  if (m >= kBillion) limb[n++] = static_cast<std::uint32_t>(m / kBillion);
  if (e >= 0) {
    for (int left = e; left > 0; left -= 30) multiply(limb, n, std::uint64_t{1} << (left < 30 ? left : 30));
  } else {
    for (int left = -e; left > 0; left -= 13) multiply(limb, n, kPow5[left < 13 ? left : 13]);
  }
  char digits[90 * 9];
  int length = 0;
  for (std::uint32_t top = limb[n - 1]; top != 0; top /= 10) digits[length++] = static_cast<char>('0' + top % 10);
  for (int a = 0, z = length - 1; a < z; ++a, --z) {
    char c = digits[a];
    digits[a] = digits[z];
    digits[z] = c;
  }
  for (int i = n - 2; i >= 0; --i) {
    std::uint32_t x = limb[i];
    for (int k = 8; k >= 0; --k) {
      digits[length + k] = static_cast<char>('0' + x % 10);
      x /= 10;
    }
    length += 9;
  }
  // The leading digit stands for 10^p.
  int p = length - 1 - (e < 0 ? -e : 0);

  // Sixteen significant digits, half up on the seventeenth.
  if (length > 16) {
    bool up = digits[16] >= '5';
    length = 16;
    if (up) {
      int i = 15;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        digits[0] = '1';
        ++p;
      }
    }
  }
  auto digit_at = [&](int position) {  // digit for 10^position
    int i = p - position;
    return i >= 0 && i < length ? digits[i] : '0';
  };

  // Six decimals, half up on the seventh; fixed[0] stands for 10^top.
  const int top = p > 0 ? p : 0;
  const int width = top + 7;
  char fixed[NUMBER_FORM_MAX];
  fixed[0] = '0';  // room for a carry out of the top digit
  for (int k = 0; k < width; ++k) fixed[k + 1] = digit_at(top - k);
  int first = 1;
  if (digit_at(-7) >= '5') {
    int k = width;
    while (fixed[k] == '9') fixed[k--] = '0';
    ++fixed[k];
    if (k == 0) first = 0;
  }
  for (int k = first; k <= width - 6; ++k) *o++ = fixed[k];
  *o++ = '.';
  for (int k = width - 5; k <= width; ++k) *o++ = fixed[k];
  return o - out;
}

std::size_t format_number(double v, char* out) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const int b = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // 2^b <= |v| < 2^(b+1)
  if (b > kFastMaxExp) return format_number_exact(v, out);  // also infinities and NaNs
  char* o = out;
  if (bits >> 63) *o++ = '-';
  // Zero, subnormals and everything below 2^-24 (< 6e-8): even after the cut
  // to 16 digits the value stays below 5e-7.
  if (b < kFastMinExp) return write_text("0.000000", o) - out;

  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = b - 52;
  // f = floor(|v| * 10^j) exactly, chosen to have 17 or 18 digits:
  // 10^k <= 2^b gives f >= 10^16, 2^(b+1) < 2 * 10^(k+1) gives f < 2 * 10^17.
  const int k = floor_log10_pow2(b);
  const int j = 16 - k;
  u128 f;
  if (j >= 0) {
    // |v| * 10^j = m * 5^j * 2^(e+j); m * 5^24 < 2^109.
    const u128 t = static_cast<u128>(m) * kPow5[j];
    const int shift = e + j;
    f = shift >= 0 ? t << shift : t >> -shift;
  } else {
    // Only for |v| >= 2^57, so e >= 5 and |v| is the integer m << e < 2^128.
    f = (static_cast<u128>(m) << e) / pow10_128(-j);
  }
  const std::uint64_t f64 = static_cast<std::uint64_t>(f);
  int p = k;  // the leading digit of |v| stands for 10^p
  std::uint64_t d;
  unsigned seventeenth;
  if (f64 >= kPow10[17]) {
    p = k + 1;
    d = f64 / 100;
    seventeenth = static_cast<unsigned>(f64 / 10 % 10);
  } else {
    d = f64 / 10;
    seventeenth = static_cast<unsigned>(f64 % 10);
  }
  if (seventeenth >= 5 && ++d == kPow10[16]) {
    d = kPow10[15];
    ++p;
  }
  return write_sixteen(d, p, o) - out;
}

std::string format_number(double v) {
  char buf[NUMBER_FORM_MAX];
  return std::string(buf, format_number(v, buf));
}
