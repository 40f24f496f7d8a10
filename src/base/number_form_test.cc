#include "base/number_form.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact_number_form.h"

namespace meridex {

namespace {

std::string exact(double v) { return exact_number_form(v); }

std::string fast(double v) {
  char buf[NUMBER_FORM_MAX];
  return std::string(buf, format_number(v, buf));
}

struct Case {
  double value;
  std::string text;
  const char* why;
};

std::string zeros(int n) { return std::string(static_cast<std::size_t>(n), '0'); }

TEST(NumberForm, Examples) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {4, "4.000000", "integer"},
      {0.25, "0.250000", "fraction"},
      {-1.5, "-1.500000", "negative"},
      {0.1, "0.100000", "0.1000000000000000055..."},
      {360 * 0.25, "90.000000", "computed angle"},
      {0.513871, "0.513871", "six decimals"},
      {1234.5678, "1234.567800", "four decimals"},
      {1.0 / 128, "0.007813", "0.0078125 exactly: the seventh decimal 5 rounds up"},
      {-1.0 / 128, "-0.007813", "half up goes away from zero"},
      {0.0000005, "0.000001",
       "double is 4.99999999999999977e-7; 16 digits give 5.000000000000000e-7, which rounds up"},
      {-0.0000005, "-0.000001", "same, negative"},
      // The double is 1.000000500000000069888983489363454282283782958984375:
      // 16 digits 1.000000500000000 (17th is 0), seventh decimal 5, up.
      {1.0000005, "1.000001", "just above the tie"},
      {0.9999995, "1.000000", "carry into the integer part: 0.99999950000000004..."},
      {99.9999995, "100.000000", "carry adds an integer digit: 99.9999995000000013..."},
      // 9.99999949999999948602...: 16 digits 9.999999499999999, 17th digit 4.
      {9.9999995, "9.999999", "just below the tie, and 16 digits keep it below"},
      // 3.99999949999999993011...: the 17th digit 9 lifts the 16 digits to
      // 3.999999500000000, which then carries; the exact value alone would not.
      {3.9999995, "4.000000", "16-digit cut creates the tie"},
      {19.999999499999998, "20.000000", "19.9999994999999977...: 16-digit cut, then carry to 2 digits"},
      {std::nextafter(1.0, 0.0), "1.000000", "0.999999999999999888978: carry from the sixth decimal"},
      // Sixteen nines and a 17th digit of 5 or more: the 16-digit cut ripples
      // into a new leading digit.
      {1e-6, "0.000001", "9.99999999999999954748e-7"},
      {1e24, "1" + zeros(24) + ".000000", "999999999999999983222784"},
      {1e46, "1" + zeros(46) + ".000000", "9.99999999999999993131e45, beyond 2^128"},
      {-0.0000001, "-0.000000", "rounds to zero, keeps its sign"},
      {0.0, "0.000000", "zero"},
      {-0.0, "-0.000000", "negative zero"},
      {std::numeric_limits<double>::denorm_min(), "0.000000", "smallest subnormal"},
      {-std::numeric_limits<double>::denorm_min(), "-0.000000", "smallest subnormal, negative"},
      {DBL_MIN, "0.000000", "smallest normal"},
      {4503599627370494.5, "4503599627370495.000000", "17 digits ending in 5: up"},
      {9007199254740994.0, "9007199254740994.000000", "2^53 + 2: exactly 16 digits"},
      {18014398509481984.0, "18014398509481980.000000", "2^54: 17th digit written as 0"},
      {std::ldexp(1.0, 70), "1180591620717411000000.000000", "2^70 = 1180591620717411303424"},
      {1e22, "10000000000000000000000.000000", "exact power of ten"},
      {1e300, "1" + zeros(300) + ".000000", "1.00000000000000005250e300"},
      {DBL_MAX, "1797693134862316" + zeros(293) + ".000000", "1.79769313486231570815e308"},
      {-DBL_MAX, "-1797693134862316" + zeros(293) + ".000000", "longest form"},
      {inf, "infinity", "infinity"},
      {-inf, "-infinity", "negative infinity"},
      {nan, "nan", "NaN"},
      {-nan, "-nan", "NaN with the sign bit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text) << c.why;
    EXPECT_EQ(exact(c.value), c.text) << c.why;
  }
  EXPECT_LE(format_number(-DBL_MAX).size(), NUMBER_FORM_MAX);
}

// The tool's form must agree with the exact expansion byte for byte.
void expect_paths_agree(const std::vector<double>& values) {
  int failures = 0;
  for (double v : values) {
    std::string a = fast(v), b = exact(v);
    if (a != b && ++failures <= 10) {
      ADD_FAILURE() << "value " << std::hexfloat << v << ": fast " << a << ", exact " << b;
    }
  }
  EXPECT_EQ(failures, 0);
}

// v and a few neighbours on each side.
void add_with_neighbours(std::vector<double>& values, double v) {
  values.push_back(v);
  double up = v, down = v;
  for (int i = 0; i < 3; ++i) {
    up = std::nextafter(up, HUGE_VAL);
    down = std::nextafter(down, -HUGE_VAL);
    values.push_back(up);
    values.push_back(down);
  }
}

TEST(NumberForm, MatchesExactExpansionOnRandomBits) {
  std::mt19937_64 rng(12345);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  expect_paths_agree(values);
}

TEST(NumberForm, MatchesExactExpansionOnEveryMagnitude) {
  // Random significands at every binary exponent, with extra weight on the
  // fast path's edges (2^-24, 2^128) and the integers around 2^53.
  std::mt19937_64 rng(777);
  std::vector<double> values;
  for (int b = -1074; b <= 1023; ++b) {
    for (int i = 0; i < 40; ++i) {
      double v = std::ldexp(1.0 + static_cast<double>(rng() >> 12) / 4503599627370496.0, b);
      values.push_back(i % 2 ? -v : v);
    }
  }
  for (int b : {-25, -24, -23, 52, 53, 54, 56, 57, 58, 126, 127, 128}) {
    add_with_neighbours(values, std::ldexp(1.0, b));
  }
  // Doubles near powers of ten often start with sixteen nines.
  char text[16];
  for (int n = -323; n <= 308; ++n) {
    std::snprintf(text, sizeof text, "1e%d", n);
    add_with_neighbours(values, std::strtod(text, nullptr));
  }
  expect_paths_agree(values);
}

TEST(NumberForm, MatchesExactExpansionNearTies) {
  std::mt19937_64 rng(2024);
  std::vector<double> values;
  // Dyadic fractions k / 2^n end in a decimal 5, so they sit on ties of some
  // digit: both cuts meet exact halves.
  for (int i = 0; i < 100000; ++i) {
    int bits = 1 + static_cast<int>(rng() % 53);
    std::uint64_t k = rng() >> (64 - bits);
    int n = static_cast<int>(rng() % 90);
    values.push_back(std::ldexp(static_cast<double>(k), -n));
  }
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    // 17 significant digits ending in 5: a tie of the 16-digit cut.
    std::uint64_t head = 1000000000000000 + rng() % 9000000000000000;
    int scale = static_cast<int>(rng() % 50) - 30;
    std::snprintf(text, sizeof text, "%llu5e%d", static_cast<unsigned long long>(head), scale);
    add_with_neighbours(values, std::strtod(text, nullptr));
    // Seven decimals ending in 5: a tie of the six-decimal cut, sometimes
    // after a run of nines.
    unsigned long long whole = rng() % 100000000;
    unsigned long long millionths = i % 4 == 0 ? 999999 : rng() % 1000000;
    std::snprintf(text, sizeof text, "%llu.%06llu5", whole >> (rng() % 27), millionths);
    add_with_neighbours(values, std::strtod(text, nullptr));
  }
  expect_paths_agree(values);
}

// Away from ties the two cuts give what a correctly rounding "%.6f" gives.
// For |v| < 10^7 the 16-digit cut moves v by at most 0.5e-9. If the
// seventh and eighth decimals of v rounded to eight decimals are not "50",
// v lies more than 0.5e-8 from every six-decimal tie, so neither the cut nor
// the library's tie rule can matter.
TEST(NumberForm, MatchesLibraryAwayFromTies) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> log_scale(-8.0, 7.0);
  int compared = 0;
  char eight[64], six[64];
  for (int i = 0; i < 200000; ++i) {
    double v = std::pow(10.0, log_scale(rng));
    if (i % 2) v = -v;
    int n = std::snprintf(eight, sizeof eight, "%.8f", v);
    if (eight[n - 2] == '5' && eight[n - 1] == '0') continue;
    std::snprintf(six, sizeof six, "%.6f", v);
    ASSERT_EQ(fast(v), six) << std::hexfloat << v;
    ++compared;
  }
  EXPECT_GT(compared, 190000);
}

}  // namespace

}  // namespace meridex
