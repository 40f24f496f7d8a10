#include "base/number_form.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

// The digits come from std::to_chars, which gives the decimal value of a
// double correctly rounded to any number of digits. Only the two half-up
// cuts are this program's own: to 16 significant digits on the exact 17th
// and further digits, then to six decimals.

namespace {

constexpr std::array<std::uint64_t, 20> make_pow10() {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<std::uint64_t, 20> POW10 = make_pow10();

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
      const int i = p - t;
      *o++ = i < 16 ? digits[i] : '0';
      if (t == 0) *o++ = '.';
    }
    return o;
  }
  const int s = 9 - p;  // digits of d below the sixth decimal
  std::uint64_t q = 0;  // millionths
  if (s <= 16) {
    const auto shift = static_cast<std::size_t>(s);
    q = d / POW10[shift];
    if (d % POW10[shift] >= 5 * POW10[shift - 1]) ++q;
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

}  // namespace

std::size_t format_number(double v, char* out) {
  char* o = out;
  if (std::signbit(v)) *o++ = '-';
  if (std::isinf(v)) return static_cast<std::size_t>(write_text("infinity", o) - out);
  if (std::isnan(v)) return static_cast<std::size_t>(write_text("nan", o) - out);
  // Below 2^-24 (< 6e-8) even the cut to 16 digits stays under 5e-7.
  if (std::fabs(v) < 0x1p-24) return static_cast<std::size_t>(write_text("0.000000", o) - out);
  int p = 0;
  const std::uint64_t d = sixteen_digits(v, p);
  return static_cast<std::size_t>(write_sixteen(d, p, o) - out);
}

std::string format_number(double v) {
  char buf[NUMBER_FORM_MAX];
  return std::string(buf, format_number(v, buf));
}
