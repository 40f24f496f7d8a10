#include "driver/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_binary.h"

namespace meridex {

namespace {

std::string run_in_process(const fs::path& root) {
  const std::string name = root.string();
  const char* argv[] = {"meridex", name.c_str()};
  EXPECT_EQ(run_meridex(2, argv), 0);
  return read_file(name + "_0.pov") + read_file(name + "_1.pov");
}

TEST(Run, TwoRunsInOneProcessDoNotSeeEachOther) {
  TempDir dir;
  std::ofstream(dir.path / "a.var") << "num_scenes = 2\nv = v + 1, 10\nr = rnd v\n";
  std::ofstream(dir.path / "a.pov") << "@v@ @r@ @x@\n";
  const std::string first = run_in_process(dir.path / "a");
  // rnd 11 and rnd 12: the first draws from seeds 11 and 12, over 32767.
  EXPECT_EQ(first,
            "11.000000 0.652516 0.500000\n"
            "12.000000 0.166356 1.000000\n");
  // The same names again, as a fresh run defines them: no "Symbol
  // redefined", no value carried over from the first run.
  EXPECT_EQ(run_in_process(dir.path / "a"), first);
}

TEST(Run, FrameCountOfTheLargest32BitNumberEndsAfterItsLastFrame) {
  TempDir dir;
  std::ofstream(dir.path / "a.var") << "num_scenes = 2147483647\n";
  std::ofstream(dir.path / "a.pov") << "@cur_scene@\n";
  const std::string root = (dir.path / "a").string();
  const char* argv[] = {"meridex", root.c_str()};
  RunLimits limits;
  // Begins two frames before the end; a 32-bit counter wraps past it.
  limits.first_frame = 2147483645;
  limits.scenes = 4;
  EXPECT_EQ(run_meridex(2, argv, limits), 0);
  std::vector<std::string> frames;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path))
    frames.push_back(entry.path().filename().string());
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<std::string>{"a.pov", "a.var", "a_2147483645.pov", "a_2147483646.pov"}));
}

}  // namespace

}  // namespace meridex
