#include "base/warnings.h"

#include <cstdio>

void Warnings::print(std::string_view place, std::string_view text) const {
  if (quiet) return;
  std::string line = "meridex: ";
  if (!place.empty()) line.append(place).append(": ");
  line.append("warning: ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}
