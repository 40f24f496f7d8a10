#pragma once
// Character classes of the definition language and of the template markers,
// and the one length limit they share. Characters are bytes; letters and
// digits are the ASCII ones.

#include <cstddef>

namespace meridex {

/// Longest definition line, quoted text and marker name, in characters.
inline constexpr std::size_t TEXT_MAX = 255;

constexpr bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
/// What may follow the first letter of a block name.
constexpr bool is_name_char(int c) { return is_letter(c) || is_digit(c) || c == '_'; }

}  // namespace meridex
