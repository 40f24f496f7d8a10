/*
 * Sets the order frames start in. expected_seconds gives each frame a cost, filling a
 * never-rendered frame from its nearest rendered neighbours in two linear passes. costliest_first
 * sorts a to-do list by those costs. coarse_to_fine spreads frames 0 to frames - 1 with no use of
 * times.
 */
#include "render/order.h"

#include <algorithm>
#include <utility>

namespace meridex {

std::vector<double> expected_seconds(const std::vector<double>& seconds) {
  const std::size_t n = seconds.size();
  // The nearest frame at or below, and at or above, each frame with a time.
  std::vector<std::int64_t> below(n, -1);
  std::vector<std::int64_t> above(n, -1);
  // For times {-1, 1, -1, 9}, below becomes {-1, 1, 1, 3} and above becomes {1, 1, 3, 3}.
  for (std::size_t k = 0; k < n; ++k)
    below[k] = seconds[k] >= 0 ? static_cast<std::int64_t>(k) : k > 0 ? below[k - 1] : -1;
  for (std::size_t k = n; k-- > 0;)
    above[k] = seconds[k] >= 0 ? static_cast<std::int64_t>(k) : k + 1 < n ? above[k + 1] : -1;
  auto expected = [&](std::int64_t k) -> double {
    const auto at = static_cast<std::size_t>(k);
    if (seconds[at] >= 0) return seconds[at];
    const std::int64_t lo = below[at];
    const std::int64_t hi = above[at];
    // With no rendered frame at all every frame costs 0; with rendered frames on one side only, it
    // takes the nearest one's time.
    if (lo < 0 && hi < 0) return 0;
    if (lo < 0) return seconds[static_cast<std::size_t>(hi)];
    if (hi < 0) return seconds[static_cast<std::size_t>(lo)];
    // Between two rendered frames it takes their mean: frame 2 of the example gets (1 + 9) / 2 =
    // 5.
    return (seconds[static_cast<std::size_t>(lo)] + seconds[static_cast<std::size_t>(hi)]) / 2;
  };
  std::vector<double> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = expected(static_cast<std::int64_t>(k));
  return out;
}

std::vector<std::int64_t> costliest_first(const std::vector<std::int64_t>& todo, const std::vector<double>& seconds) {
  const std::vector<double> expected = expected_seconds(seconds);
  std::vector<std::pair<double, std::int64_t>> costs;
  costs.reserve(todo.size());
  // A frame number outside seconds is expected to cost 0.
  for (std::int64_t k : todo)
    costs.emplace_back(k >= 0 && static_cast<std::size_t>(k) < expected.size() ? expected[static_cast<std::size_t>(k)] : 0,
                       k);
  std::stable_sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::int64_t> order;
  order.reserve(costs.size());
  for (const auto& cost : costs) order.push_back(cost.second);
  return order;
}

}  // namespace meridex

namespace meridex {

std::vector<std::int64_t> coarse_to_fine(std::int64_t frames) {
  std::vector<std::int64_t> order;
  if (frames <= 0) return order;
  order.reserve(static_cast<std::size_t>(frames));
  order.push_back(0);
  if (frames == 1) return order;
  order.push_back(frames - 1);
  // The gaps between frames already placed, in frame order; each round
  // places their middles and splits them.
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps{{0, frames - 1}}, next;
  while (!gaps.empty()) {
    next.clear();
    for (const auto& [low, high] : gaps) {
      // A gap of one frame or none has no frame inside, so it is not split again; when every gap
      // is like that, next stays empty and the loop ends.
      if (high - low < 2) continue;
      // Rounds down: the gap 0 to 15 gives 7, then 3 and 11. Each middle lies strictly inside its
      // gap and the gaps tile 0 to frames - 1, so each frame is placed once.
      const std::int64_t middle = low + (high - low) / 2;
      order.push_back(middle);
      next.emplace_back(low, middle);
      next.emplace_back(middle, high);
    }
    gaps.swap(next);
  }
  return order;
}

}  // namespace meridex
