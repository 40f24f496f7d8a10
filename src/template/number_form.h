#pragma once
// The one way numbers are written into output files: fixed-point with six
// decimals, computed from the exact binary value so that every platform
// writes the same bytes.

#include <cstddef>
#include <string>

/// Longest text format_number can produce (sign, 309 integer digits, point, six decimals), with room to spare.
constexpr std::size_t NUMBER_FORM_MAX = 330;

/// Writes v in the output form into out (no terminator); returns the number of bytes written.
/// The form: an optional "-" (whenever the sign bit is set), the value rounded half up to 16
/// significant digits (lower integer positions written as 0), then rounded half up to six
/// decimals: "4.000000", "-0.000000", "0.007813". Infinity is "infinity", NaN is "nan".
std::size_t format_number(double v, char* out);

/// The same, as a string.
std::string format_number(double v);

/// Writes v as format_number does, but always through the slow path that expands the exact
/// decimal value of the double digit by digit. format_number must agree with it byte for byte;
/// it exists so that tests can hold the fast path to that.
std::size_t format_number_exact(double v, char* out);
