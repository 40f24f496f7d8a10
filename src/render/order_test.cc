/*
 * Checks both orders of order.h against tables of cases, printing each case's description or frame
 * count on a mismatch. It also checks that coarse_to_fine places every frame exactly once for
 * several sizes.
 */
#include "render/order.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace meridex {

namespace {

// A negative time means the frame was never rendered.
constexpr double NEVER = -1;

TEST(CostliestFirst, OrdersByRecordedCostsWithEstimatesForNewFrames) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    std::vector<std::int64_t> todo;
    std::vector<std::int64_t> order;
  };
  // In the ends case frame 0 takes frame 1's 3 s and frame 4 takes frame 3's 2 s; both come before
  // frame 2's 1 s.
  const Case cases[] = {
      {"no time known: frame order", {NEVER, NEVER, NEVER, NEVER}, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"known times, heaviest first, ties in frame order", {1, 9, 1, 4, 9}, {0, 1, 2, 3, 4}, {1, 4, 3, 0, 2}},
      {"only the frames asked for", {1, 9, 1, 4, 9}, {0, 2, 3}, {3, 0, 2}},
      // Frame 2 lies between 1 s and 9 s: 5 s, below frame 4's 6 s and above frame 0's 1 s.
      {"a new frame between two: their mean", {NEVER, 1, NEVER, 9, 6}, {0, 2, 4}, {4, 2, 0}},
      {"new frames past the ends: the nearest one's", {NEVER, 3, 1, 2, NEVER}, {0, 2, 4}, {0, 4, 2}},
      {"todo order kept on equal costs", {2, 2, 2}, {2, 0, 1}, {2, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(costliest_first(c.todo, c.seconds), c.order) << c.what;
}

}  // namespace

}  // namespace meridex

namespace meridex {

namespace {

TEST(CoarseToFine, EndsThenMiddlesOfEachRoundsGaps) {
  struct Case {
    std::int64_t frames;
    std::vector<std::int64_t> order;
  };
  // For 9 frames: 0 and 8, then 4, then 2 and 6, then 1, 3, 5 and 7.
  const Case cases[] = {
      {0, {}},
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
      {16, {0, 15, 7, 3, 11, 1, 5, 9, 13, 2, 4, 6, 8, 10, 12, 14}},
  };
  for (const Case& c : cases) EXPECT_EQ(coarse_to_fine(c.frames), c.order) << c.frames << " frames";
}

TEST(CoarseToFine, PlacesEveryFrameOnce) {
  for (std::int64_t frames : {5, 100, 1000, 4097}) {
    std::vector<std::int64_t> order = coarse_to_fine(frames);
    // Once sorted, the order must equal 0 to frames - 1, so a frame that is missing or placed
    // twice shows as a mismatch.
    std::sort(order.begin(), order.end());
    std::vector<std::int64_t> all(static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) all[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(order, all) << frames << " frames";
  }
}

}  // namespace

}  // namespace meridex
