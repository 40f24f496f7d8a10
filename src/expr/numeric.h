#pragma once
// The numeric functions of the definition language and its own random
// generator. The functions never fail: at the edges of their domains they
// return fixed values, and they leave no floating-point exception flag raised
// and never trap, so that whatever the evaluator does about faults in its
// own operators is not set off by them. A NaN argument comes back unchanged.

#include <cstdint>

namespace meridex {

namespace numeric {

/// Sine of x radians; a NaN with the sign bit clear for infinite x or |x| >= 2^63.
double sin(double x);
/// Cosine of x radians; edges as sin.
double cos(double x);
/// Tangent of x radians; edges as sin.
double tan(double x);
/// e to the x; +inf when the result exceeds the largest double, +0.0 when a
/// nonzero result falls below the smallest normal double (never a subnormal).
double exp(double x);
/// Natural logarithm; -inf for +-0, a NaN with the sign bit set for x < 0.
double log(double x);
/// Arctangent in (-pi/2, pi/2); +-pi/2 for +-inf.
double atan(double x);
/// Arcsine in [-pi/2, pi/2]; 0.0 for |x| > 1.
double asin(double x);
/// Arccosine in [0, pi]; 0.0 for |x| > 1.
double acos(double x);
/// Exact remainder of a / b with the quotient truncated toward zero, sign of
/// a; a for infinite b; 0.0 for b = +-0 or infinite a. A NaN argument is
/// returned, a's first.
double fmod(double a, double b);

}  // namespace numeric

/// Advances the generator's state (1 at the start of a run) and returns its
/// next draw, 0..32767.
int random_draw(std::uint32_t& state);

/// The value of "rnd a": the state is seeded with a truncated toward zero to
/// a signed 32-bit number (INT32_MIN for a NaN or a value out of range),
/// then one draw, divided by 32767.0, so in [0, 1] with both ends possible.
double random_value(std::uint32_t& state, double a);

/// a truncated toward zero to a signed 32-bit number, INT32_MIN for a NaN or
/// a value outside that range, without any floating-point trap.
std::int32_t truncate_to_int32(double a);

}  // namespace meridex
