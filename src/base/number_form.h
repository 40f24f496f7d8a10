#pragma once
// The one way numbers are written into output files: fixed-point with six
// decimals, decided from the exact binary value so that every platform
// writes the same bytes.

#include <cstddef>
#include <string>

namespace meridex {

/// Longest text format_number can produce (sign, 309 integer digits, point,
/// six decimals), with room to spare.
inline constexpr std::size_t NUMBER_FORM_MAX = 330;

/// Writes v in the output form into out (no terminator); returns the number
/// of bytes written. The form: a "-" whenever the sign bit is set, the value
/// cut half up to 16 significant digits (lower integer positions written as
/// 0), then cut half up to six decimals: "4.000000", "-0.000000",
/// "0.007813". Infinity is "infinity", NaN is "nan".
std::size_t format_number(double v, char* out);

/// The same, as a string.
std::string format_number(double v);

}  // namespace meridex
