#pragma once
// The written number form the slow, obvious way, as a reference for tests.

#include <string>

namespace meridex {

/// v as format_number writes it, from the exact decimal expansion of v.
std::string exact_number_form(double v);

}  // namespace meridex
