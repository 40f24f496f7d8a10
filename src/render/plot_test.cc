#include "render/plot.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

// The pixel columns of the panels' left and right borders as gnuplot drew
// them for 4 and 11 panels (tests/render-cmd/plot.sh checks the images).
TEST(Plot, FrameAxesLieWhereThePanelsBordersAre) {
  const struct {
    int panels;
    double width;
    std::vector<std::pair<double, double>> pixels;
  } cases[] = {
      {4, 960, {{100, 940}}},
      {11, 1280, {{100, 630}, {730, 1260}}},
  };
  for (const auto& c : cases) {
    const auto axes = plot_frame_axes(c.panels);
    ASSERT_EQ(axes.size(), c.pixels.size()) << c.panels;
    for (std::size_t i = 0; i < axes.size(); ++i) {
      EXPECT_NEAR(axes[i].first * c.width, c.pixels[i].first, 1e-9) << c.panels << " panels, column " << i;
      EXPECT_NEAR(axes[i].second * c.width, c.pixels[i].second, 1e-9) << c.panels << " panels, column " << i;
    }
  }
}

}  // namespace

}  // namespace meridex
