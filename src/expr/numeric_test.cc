/*
 * Tests the numeric functions, the random generator and the truncation to 32 bits. Results at the
 * edges of the domains are compared bit for bit, and results inside them within four ulps of a
 * reference. NaNs of either sign, and a signaling one, must come back with their exact bits. Calls
 * at the edges must leave the divide-by-zero, invalid, overflow and underflow flags clear. The
 * random tests trace the first draws after seeding and show how rnd's argument becomes the seed.
 */
#include "expr/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace meridex {

namespace {

using Fn = double (*)(double);

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHalfPi = std::numbers::pi / 2;
// These are the same bounds as numeric.cc's, so the tests probe one double on each side of them
// with nextafter.
constexpr double kExpHighest = 0x1.62e42fefa39efp+9;  // last x with a finite e^x
constexpr double kExpLowest = -0x1.6232bdd7abcd2p+9;  // first x with e^x >= DBL_MIN
// The NaNs carry distinct payloads and signs, and one is signaling, so a NaN that is returned can
// be checked bit for bit against the one that was passed in.
const double kQuietNegativeNan = std::bit_cast<double>(std::uint64_t{0xfff800000000beef});
const double kQuietPositiveNan = std::bit_cast<double>(std::uint64_t{0x7ff80000deadbeef});
const double kSignalingNan = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001});

// kBits: the result must have exactly the bits of `expected` (so +0.0 and
// -0.0 differ, and a subnormal is not 0.0).
enum Expect { kBits, kNanSignClear, kNanSignSet };

// kNanSignClear and kNanSignSet accept any NaN payload and check only the sign bit.
void check(const char* label, double got, Expect expect, double expected) {
  SCOPED_TRACE(label);
  switch (expect) {
    case kBits:
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
          << "got " << got << ", want " << expected;
      break;
    case kNanSignClear:
      EXPECT_TRUE(std::isnan(got)) << got;
      EXPECT_FALSE(std::signbit(got));
      break;
    case kNanSignSet:
      EXPECT_TRUE(std::isnan(got)) << got;
      EXPECT_TRUE(std::signbit(got));
      break;
  }
}

// Distance in units in the last place, through the ordered bit patterns.
std::int64_t ulps_apart(double a, double b) {
  // Negative bit patterns are mapped to min - i, so the order runs on across zero. For example,
  // -0.0 (bits equal to min) maps to 0, like +0.0, and the smallest negative subnormal maps to -1.
  auto ordered = [](double x) {
    auto i = std::bit_cast<std::int64_t>(x);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  return std::llabs(ordered(a) - ordered(b));
}

TEST(NumericTest, EdgeValues) {
  struct Case {
    const char* label;
    Fn f;
    double x;
    Expect expect;
    double expected;
  };
  const Case cases[] = {
      {"sin +inf", numeric::sin, kInf, kNanSignClear, 0},
      {"sin -inf", numeric::sin, -kInf, kNanSignClear, 0},
      {"sin 1e19", numeric::sin, 1e19, kNanSignClear, 0},
      {"sin -2^63", numeric::sin, -0x1p63, kNanSignClear, 0},
      {"cos 1e19", numeric::cos, 1e19, kNanSignClear, 0},
      {"cos -inf", numeric::cos, -kInf, kNanSignClear, 0},
      {"tan 2^63", numeric::tan, 0x1p63, kNanSignClear, 0},
      {"tan +inf", numeric::tan, kInf, kNanSignClear, 0},
      {"exp 710", numeric::exp, 710, kBits, kInf},
      {"exp +inf", numeric::exp, kInf, kBits, kInf},
      {"exp just past the overflow bound", numeric::exp, std::nextafter(kExpHighest, kInf), kBits,
       kInf},
      {"exp -710", numeric::exp, -710, kBits, 0.0},
      {"exp -745 (a subnormal in the C library)", numeric::exp, -745, kBits, 0.0},
      {"exp just below the normal bound", numeric::exp, std::nextafter(kExpLowest, -kInf), kBits,
       0.0},
      {"exp -inf", numeric::exp, -kInf, kBits, 0.0},
      {"log 0", numeric::log, 0.0, kBits, -kInf},
      {"log -0", numeric::log, -0.0, kBits, -kInf},
      {"log -1", numeric::log, -1, kNanSignSet, 0},
      {"log of the smallest negative", numeric::log, -5e-324, kNanSignSet, 0},
      {"log -inf", numeric::log, -kInf, kNanSignSet, 0},
      {"log +inf", numeric::log, kInf, kBits, kInf},
      {"log 1", numeric::log, 1, kBits, 0.0},
      {"atan +inf", numeric::atan, kInf, kBits, kHalfPi},
      {"atan -inf", numeric::atan, -kInf, kBits, -kHalfPi},
      {"asin 2", numeric::asin, 2, kBits, 0.0},
      {"asin just below -1", numeric::asin, std::nextafter(-1.0, -2.0), kBits, 0.0},
      {"asin -inf", numeric::asin, -kInf, kBits, 0.0},
      {"acos -1.5", numeric::acos, -1.5, kBits, 0.0},
      {"acos +inf", numeric::acos, kInf, kBits, 0.0},
  };
  for (const Case& c : cases) check(c.label, c.f(c.x), c.expect, c.expected);

  const Fn all[] = {numeric::sin, numeric::cos,  numeric::tan,  numeric::exp,
                    numeric::log, numeric::atan, numeric::asin, numeric::acos};
  // Every function gets each of the three NaNs, and the exact bits must come back, the signaling
  // NaN's included.
  for (Fn f : all) {
    for (double nan : {kQuietNegativeNan, kQuietPositiveNan, kSignalingNan})
      check("NaN comes back unchanged", f(nan), kBits, nan);
  }
}

TEST(NumericTest, FmodEdgesAndExactness) {
  struct Case {
    double a, b;
    Expect expect;
    double expected;
  };
  // The remainder takes a's sign even when it is zero, so -4 with 2 must give -0.0, which kBits
  // tells apart from +0.0.
  const Case cases[] = {
      {7, 0.0, kBits, 0.0},
      {-7, -0.0, kBits, 0.0},
      {kInf, 2, kBits, 0.0},
      {-kInf, kInf, kBits, 0.0},
      {5, kInf, kBits, 5.0},
      {-5, -kInf, kBits, -5.0},
      {-0.0, kInf, kBits, -0.0},
      {-7, 2, kBits, -1.0},
      {7, -2, kBits, 1.0},
      {7.5, 2, kBits, 1.5},
      {-4, 2, kBits, -0.0},
      {-1e300, 7, kBits, -1.0},           // exact: a - trunc(a / b) * b would be far off
      {15e-324, 10e-324, kBits, 5e-324},  // subnormals are ordinary operands
      {kQuietNegativeNan, kQuietPositiveNan, kBits, kQuietNegativeNan},
      {1, kQuietPositiveNan, kBits, kQuietPositiveNan},
      {kInf, kQuietNegativeNan, kBits, kQuietNegativeNan},
      {kQuietPositiveNan, 0.0, kBits, kQuietPositiveNan},
  };
  for (const Case& c : cases) {
    char label[80];
    std::snprintf(label, sizeof label, "fmod(%g, %g)", c.a, c.b);
    check(label, numeric::fmod(c.a, c.b), c.expect, c.expected);
  }
}

TEST(NumericTest, InsideTheDomainsWithinAFewUlps) {
  // References rounded from 300-bit computations.
  struct Case {
    const char* label;
    Fn f;
    double x;
    double reference;
  };
  const Case cases[] = {
      {"sin 1e18", numeric::sin, 1e18, -0.9929693207404051},
      {"sin just below 2^63", numeric::sin, std::nextafter(0x1p63, 0.0), 0.989155581390811},
      {"sin of a subnormal", numeric::sin, 1e-310, 1e-310},
      {"cos 100", numeric::cos, 100, 0.8623188722876839},
      {"tan 1", numeric::tan, 1, 1.5574077246549023},
      {"exp 1", numeric::exp, 1, 2.718281828459045},
      {"exp -708", numeric::exp, -708, 3.307553003638408e-308},
      {"exp at the overflow bound", numeric::exp, kExpHighest, 1.7976931348622732e308},
      {"exp at the normal bound", numeric::exp, kExpLowest, 2.2250738585072626e-308},
      {"log 10", numeric::log, 10, 2.302585092994046},
      {"log of the smallest subnormal", numeric::log, 5e-324, -744.4400719213812},
      {"log of the largest double", numeric::log, 1.7976931348623157e308, 709.782712893384},
      {"atan -3", numeric::atan, -3, -1.2490457723982544},
      {"asin 0.5", numeric::asin, 0.5, 0.5235987755982989},
      {"asin 1", numeric::asin, 1, kHalfPi},
      {"acos -0.5", numeric::acos, -0.5, 2.0943951023931957},
      {"acos -1", numeric::acos, -1, std::numbers::pi},
  };
  // Four ulps is the allowed gap between the C library's result and a reference rounded from a
  // 300-bit computation.
  for (const Case& c : cases) {
    double got = c.f(c.x);
    EXPECT_LE(ulps_apart(got, c.reference), 4) << c.label << ": got " << got;
  }
}

TEST(NumericTest, RaisesNoExceptionFlag) {
  // FE_INEXACT is left out, since nearly every library result is rounded.
  constexpr int kFaults = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW;
  std::feclearexcept(FE_ALL_EXCEPT);
  // The volatile sink keeps each call from being dropped as unused.
  volatile double sink = 0;
  sink = numeric::log(0.0);
  sink = numeric::log(-1);
  sink = numeric::exp(710);
  sink = numeric::exp(-710);
  sink = numeric::exp(kExpLowest);
  sink = numeric::sin(kInf);
  sink = numeric::sin(1e-310);
  sink = numeric::atan(1e-310);
  sink = numeric::asin(2);
  sink = numeric::fmod(1, 0.0);
  sink = numeric::fmod(kInf, 1);
  sink = numeric::fmod(15e-324, 10e-324);
  sink = numeric::cos(kSignalingNan);
  sink = numeric::fmod(kSignalingNan, 1);
  // A NaN and 1e300 are both out of range for the seed, and seeding from them must raise no flag
  // either.
  std::uint32_t state = 1;
  sink = random_value(state, std::numeric_limits<double>::quiet_NaN());
  sink = random_value(state, 1e300);
  (void)sink;
  EXPECT_EQ(std::fetestexcept(kFaults), 0);
}

// With seed 1 the state becomes 1103515245 + 12345 = 1103527590, and 1103527590 >> 16 = 16838.
// With seed 2147483648 the product is 2^31 modulo 2^32, since the multiplier is odd. Adding 12345
// gives 0x80003039, and then >> 16 and & 0x7fff leave 0.
TEST(RandomTest, FirstDrawAfterSeeding) {
  const struct {
    std::uint32_t seed;
    int draw;
  } cases[] = {{0, 0},       {1, 16838},          {2, 908},       {3, 17747}, {10, 4543},
               {100, 12662}, {4294967295, 15929}, {2147483648, 0}};
  for (const auto& c : cases) {
    std::uint32_t state = c.seed;
    EXPECT_EQ(random_draw(state), c.draw) << "seed " << c.seed;
  }
}

// Each draw continues from the state that the previous one left behind.
TEST(RandomTest, SuccessiveDrawsFromSeedOne) {
  std::uint32_t state = 1;
  for (int expected : {16838, 5758, 10113, 17515, 31051, 5627}) EXPECT_EQ(random_draw(state), expected);
}

TEST(RandomTest, RndValueTruncatesItsArgumentToTheSeed) {
  const struct {
    double a;
    int draw;  // the first draw from the seed that a should give
  } cases[] = {
      {1, 16838},
      {3.7, 17747},
      {123456789.75, 3536},
      {-70000.2, 16283},
      {0.99, 0},
      {-0.99, 0},
      {-1, 15929},
      {2147483647.9, 15929},   // seed 2147483647, the largest that fits
      {-2147483647.5, 16838},  // seed -2147483647, as unsigned 0x80000001
      {2147483648.0, 0},       // out of range: INT32_MIN
      {-2147483649.0, 0},
      {4294967297.0, 0},  // not wrapped to 1
      {1e300, 0},
      {-1e300, 0},
      {kInf, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  // random_value reseeds on every call, so the state left by one case does not affect the next
  // one.
  std::uint32_t state = 1;
  // Seeds that differ only in bit 31 give the same draw. The product shifts by 2^31, and the mask
  // drops that bit after the shift. So 0x80000001 draws like 1, and 2147483647 draws like
  // 0xffffffff.
  for (const auto& c : cases) EXPECT_EQ(random_value(state, c.a), c.draw / 32767.0) << "rnd " << c.a;

  // The draw goes through the generator's state and leaves it behind.
  random_value(state, 1);
  // The state left behind is the seed-1 state traced above.
  EXPECT_EQ(state, 1103527590u);

  char written[32];
  const double one = random_value(state, 1);
  const double minus_one = random_value(state, -1);
  std::snprintf(written, sizeof written, "%lf %lf", one, minus_one);
  // 16838/32767 and 15929/32767, written with %lf, are the numbers the evaluator tests expect for
  // "rnd 1" and "rnd -1".
  EXPECT_STREQ(written, "0.513871 0.486129");
}

}  // namespace

namespace {

// -2147483648.9 truncates to INT32_MIN exactly. That is the same value that anything out of range
// gives, so the two cases cannot be told apart.
TEST(TruncateTest, TowardZeroWithOneValueForEverythingOutOfRange) {
  const struct {
    double a;
    std::int32_t whole;
  } cases[] = {
      {0.0, 0},           {-0.0, 0},          {0.99, 0},
      {-0.99, 0},         {3.7, 3},           {-3.7, -3},
      {2147483647.9, 2147483647},             {-2147483648.9, INT32_MIN},
      {2147483648.0, INT32_MIN},              {-2147483649.0, INT32_MIN},
      {1e300, INT32_MIN}, {-kInf, INT32_MIN}, {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_int32(c.a), c.whole) << c.a;
}

}  // namespace

}  // namespace meridex
