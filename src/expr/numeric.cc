#include "expr/numeric.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <numbers>

namespace meridex {

namespace {

// Built from bits: the sign of a NaN shows in the output files, and what the
// C library or the compiler hands out as "the" NaN is not ours to rely on.
const double NAN_SIGN_CLEAR = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000});
const double NAN_SIGN_SET = std::bit_cast<double>(std::uint64_t{0xfff8000000000000});
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr double SMALLEST_NORMAL = std::numeric_limits<double>::min();

// A fixed bound for sin, cos and tan, so that the output files do not depend on
// how far a C library still reduces huge angles.
constexpr double TRIG_LIMIT = 0x1p63;
// The largest x whose e^x still rounds to a finite double.
constexpr double EXP_HIGHEST = 0x1.62e42fefa39efp+9;  // 709.782712893384
// The smallest x with e^x >= the smallest normal double.
constexpr double EXP_LOWEST = -0x1.6232bdd7abcd2p+9;  // -708.3964185322641

// By bits, so that not even a signaling NaN meets a floating-point compare.
bool is_nan(double x) {
  return (std::bit_cast<std::uint64_t>(x) & 0x7fffffffffffffff) > 0x7ff0000000000000;
}

// Runs one C library call with all exceptions masked and throws away the
// flags it raised (an underflow from a tiny sine, for one): inside these
// functions nothing counts as a fault, and the evaluator may be watching the
// flags or have traps enabled for its own operators.
#if defined(__x86_64__)
// The C library computes doubles with SSE alone here, so its control and
// status register is the whole state; saving the whole floating-point
// environment took more time than the functions themselves. Read and written
// by volatile asm, since the compiler takes the intrinsic's value as unchanged
// by a call.
unsigned read_csr() {
  unsigned csr;
  asm volatile("stmxcsr %0" : "=m"(csr) : : "memory");
  return csr;
}

void write_csr(unsigned csr) { asm volatile("ldmxcsr %0" : : "m"(csr) : "memory"); }

template <class Call>
double quietly(Call call) {
  constexpr unsigned ALL_MASKED = 0x1f80;
  const unsigned saved = read_csr();
  if ((saved & ALL_MASKED) != ALL_MASKED) write_csr(saved | ALL_MASKED);
  const double result = call();
  if (read_csr() != saved) write_csr(saved);
  return result;
}
#else
template <class Call>
double quietly(Call call) {
  std::fenv_t saved;
  std::feholdexcept(&saved);
  double result = call();
  std::fesetenv(&saved);
  return result;
}
#endif

// Shared edge of sin, cos and tan: also true for the infinities.
bool outside_trig_range(double x) { return !(std::fabs(x) < TRIG_LIMIT); }

}  // namespace

namespace numeric {

double sin(double x) {
  if (is_nan(x)) return x;
  if (outside_trig_range(x)) return NAN_SIGN_CLEAR;
  return quietly([x] { return std::sin(x); });
}

double cos(double x) {
  if (is_nan(x)) return x;
  if (outside_trig_range(x)) return NAN_SIGN_CLEAR;
  return quietly([x] { return std::cos(x); });
}

double tan(double x) {
  if (is_nan(x)) return x;
  if (outside_trig_range(x)) return NAN_SIGN_CLEAR;
  return quietly([x] { return std::tan(x); });
}

double exp(double x) {
  if (is_nan(x)) return x;
  if (x > EXP_HIGHEST) return INFINITE;
  if (x < EXP_LOWEST) return 0.0;
  double result = quietly([x] { return std::exp(x); });
  // Right at the lower bound the library's last bit may still land below.
  return result < SMALLEST_NORMAL ? 0.0 : result;
}

double log(double x) {
  if (is_nan(x)) return x;
  if (x == 0.0) return -INFINITE;
  if (x < 0.0) return NAN_SIGN_SET;
  if (x == INFINITE) return INFINITE;
  return quietly([x] { return std::log(x); });
}

double atan(double x) {
  if (is_nan(x)) return x;
  if (x == INFINITE) return std::numbers::pi / 2;
  if (x == -INFINITE) return -std::numbers::pi / 2;
  return quietly([x] { return std::atan(x); });
}

double asin(double x) {
  if (is_nan(x)) return x;
  if (std::fabs(x) > 1.0) return 0.0;
  return quietly([x] { return std::asin(x); });
}

double acos(double x) {
  if (is_nan(x)) return x;
  if (std::fabs(x) > 1.0) return 0.0;
  return quietly([x] { return std::acos(x); });
}

double fmod(double a, double b) {
  if (is_nan(a)) return a;
  if (is_nan(b)) return b;
  if (std::isinf(a) || b == 0.0) return 0.0;
  if (std::isinf(b)) return a;
  return quietly([a, b] { return std::fmod(a, b); });
}

}  // namespace numeric

int random_draw(std::uint32_t& state) {
  // Unsigned, so the product wraps modulo 2^32 as the generator requires.
  state = state * 1103515245u + 12345u;
  return static_cast<int>((state >> 16) & 0x7fff);
}

std::int32_t truncate_to_int32(double a) {
  // From the bits: a float-to-int conversion would do in principle, but
  // clang may execute it ahead of the range check, raising the invalid flag
  // (or trapping) for exactly the values the check excludes.
  constexpr std::uint32_t OUT_OF_RANGE = 0x80000000;  // INT32_MIN as unsigned
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint32_t result;
  if (exponent < 1023) {
    result = 0;  // |a| < 1, zeros and subnormals included
  } else if (exponent > 1023 + 31) {
    result = OUT_OF_RANGE;  // |a| >= 2^32, infinities and NaNs included
  } else {
    const std::uint64_t significand = (bits & 0xfffffffffffff) | (std::uint64_t{1} << 52);
    const std::uint64_t magnitude = significand >> (1023 + 52 - exponent);
    // -2^31 fits but is the same number as out of range, so one bound serves.
    const auto low = static_cast<std::uint32_t>(magnitude);
    result = magnitude > 0x7fffffff ? OUT_OF_RANGE : bits >> 63 ? 0u - low : low;
  }
  return std::bit_cast<std::int32_t>(result);
}

double random_value(std::uint32_t& state, double a) {
  state = std::bit_cast<std::uint32_t>(truncate_to_int32(a));
  return random_draw(state) / 32767.0;
}

}  // namespace meridex
