// The written number form computed the slow, obvious way: the exact decimal
// value of the double expanded digit by digit with big-number arithmetic,
// then the two half-up cuts on the digit string. Tests hold the tool's form
// to it byte for byte.

#include "exact_number_form.h"

#include <bit>
#include <cstdint>

#include "base/number_form.h"

namespace meridex {

namespace {

constexpr std::uint64_t BILLION = 1000000000;

constexpr std::uint64_t pow5(int n) {
  std::uint64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 5;
  return p;
}

char* write_text(const char* text, char* o) {
  while (*text) *o++ = *text++;
  return o;
}

// Multiplies a base-10^9 number (least significant limb first) by f < 2^32.
void multiply(std::uint32_t* limb, int& n, std::uint64_t f) {
  std::uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t x = limb[i] * f + carry;
    limb[i] = static_cast<std::uint32_t>(x % BILLION);
    carry = x / BILLION;
  }
  while (carry != 0) {
    limb[n++] = static_cast<std::uint32_t>(carry % BILLION);
    carry /= BILLION;
  }
}

}  // namespace

std::string exact_number_form(double v) {
  char buffer[NUMBER_FORM_MAX];
  char* out = buffer;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const int exponent_field = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  char* o = out;
  if (bits >> 63) *o++ = '-';
  if (exponent_field == 0x7ff) return std::string(out, write_text(fraction ? "nan" : "infinity", o));

  // v = m * 2^e exactly.
  std::uint64_t m = exponent_field == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  int e = exponent_field == 0 ? -1074 : exponent_field - 1075;
  if (m == 0) return std::string(out, write_text("0.000000", o));

  // The exact value in decimal: m * 2^e for e >= 0, else the digits of
  // m * 5^-e with the point -e places from the right. m * 5^1074 has at most
  // 768 digits, 86 limbs.
  std::uint32_t limb[90];
  int n = 0;
  limb[n++] = static_cast<std::uint32_t>(m % BILLION);
  if (m >= BILLION) limb[n++] = static_cast<std::uint32_t>(m / BILLION);
  if (e >= 0) {
    for (int left = e; left > 0; left -= 30) multiply(limb, n, std::uint64_t{1} << (left < 30 ? left : 30));
  } else {
    for (int left = -e; left > 0; left -= 13) multiply(limb, n, pow5(left < 13 ? left : 13));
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
  return std::string(out, o);
}

}  // namespace meridex
