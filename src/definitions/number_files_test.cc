#include "definitions/number_files.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

TEST(NumberFilesNamed, TakesTheWordOrQuotedTextAfterEachHash) {
  const std::string definitions =
      "{ heights, keyed by hand }\n"
      "num_scenes = 16\n"
      "height = # hop.dat\n"
      "depth = # \"sub dir/depth.dat\"  { quoted: a path with a blank }\r\n"
      "again = # hop.dat\n"
      "width = 2 * height\n"
      "odd = # \"unclosed\n"
      "cut = # data/h.dat\n";
  // The unquoted data/h.dat is the word "data" in the language, as meridex
  // reads it.
  EXPECT_EQ(number_files_named(definitions), (std::vector<std::string>{"hop.dat", "sub dir/depth.dat", "data"}));
  EXPECT_EQ(number_files_named(""), std::vector<std::string>{});
}

}  // namespace

}  // namespace meridex
