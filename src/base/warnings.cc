/*
 * Prints warnings to standard error and keeps a tally for each kind. kind finds or adds a tally by
 * place and what, admit counts against it, and print_counted reports each unprinted remainder,
 * zeroing it so a later call repeats nothing.
 */
#include "base/warnings.h"

#include <cstdio>

namespace meridex {

void Warnings::print(std::string_view place, std::string_view text) {
  arose = true;
  if (quiet) return;
  std::string line = "meridex: ";
  if (!place.empty()) line.append(place).append(": ");
  line.append("warning: ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A linear search over the tallies. An index once returned stays valid, since tallies are only
// ever appended.
Warnings::Kind Warnings::kind(std::string place, std::string what) {
  for (Kind k = 0; k < tallies_.size(); ++k)
    if (tallies_[k].place == place && tallies_[k].what == what) return k;
  tallies_.push_back({std::move(place), std::move(what)});
  return tallies_.size() - 1;
}

void Warnings::print_counted() {
  if (quiet) return;
  // Each count once, however many ends of the run ask for it.
  for (Tally& tally : tallies_)
    if (tally.more > 0) {
      print(tally.place, "and " + std::to_string(tally.more) + " more " + tally.what + ", not named (only the first " +
                             std::to_string(SHOWN) + " of each kind are)");
      tally.more = 0;
    }
}

}  // namespace meridex
