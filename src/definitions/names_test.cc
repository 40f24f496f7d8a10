#include "definitions/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meridex {

namespace {

TEST(Names, SameNameComparesEveryByteOfEveryLength) {
  // For each length, a name against itself and against copies that differ
  // in one byte, at every position.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(static_cast<char>('a' + i % 26));
    EXPECT_TRUE(same_name(a, std::string(a))) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = '_';
      EXPECT_FALSE(same_name(a, b)) << n << " " << i;
    }
    EXPECT_FALSE(same_name(a, a + "x")) << n;
  }
  EXPECT_FALSE(same_name(std::string("x\0y", 3), std::string("x\0z", 3)));
}

TEST(Names, NearNamesTakeFewProbesInATableOfTopBits) {
  // The symbol index enters a power-of-two table, at most half full, by the
  // hash's top bits and probes on linearly: names that differ only at their
  // ends, as generated ones do, must not gather in runs.
  std::vector<std::string> names;
  for (const char* stem : {"n", "t", "c"})
    for (int i = 0; i < 30; ++i) names.push_back(stem + std::to_string(i));
  std::vector<bool> taken(256);
  std::size_t probes = 0;
  for (const std::string& name : names) {
    std::size_t i = name_hash(name) >> 56;
    for (++probes; taken[i]; i = (i + 1) % taken.size()) ++probes;
    taken[i] = true;
  }
  // Random hashes at this load take about 1.2 probes per name.
  EXPECT_LT(static_cast<double>(probes) / static_cast<double>(names.size()), 1.6);
}

}  // namespace

}  // namespace meridex
