#include "render/order.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

constexpr double NEVER = -1;

TEST(CostliestFirst, OrdersByRecordedCostsWithEstimatesForNewFrames) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    std::vector<std::int64_t> todo;
    std::vector<std::int64_t> order;
  };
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
