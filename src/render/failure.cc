/*
 * Turns errno into its message and pairs a count with a noun.
 */
#include "render/failure.h"

#include <cerrno>
#include <cstring>

std::string system_reason() { return std::strerror(errno); }

std::string count_of(long long n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
