/*
 * Tests the contact sheet's layout, its description, montage's argument list and the shrinking of
 * large frames to fit a tile.
 */
#include "render/sheet.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

TEST(Sheet, LayoutKeepsAtMost25TilesInANearSquareGrid) {
  struct Case {
    std::int64_t frames, step, tiles, columns, rows;
    const char* said;
  };
  // For 101 frames, step = ceil(101/25) = 5, tiles = ceil(101/5) = 21, columns = ceil(sqrt 21) =
  // 5, rows = ceil(21/5) = 5, and the last frame shown is 20 * 5 = 100.
  const Case cases[] = {
      {1, 1, 1, 1, 1, "1 frame in a 1x1 grid (frame 0)"},
      {2, 1, 2, 2, 1, "2 frames in a 2x1 grid (0 to 1)"},
      {12, 1, 12, 4, 3, "12 frames in a 4x3 grid (0 to 11)"},
      {25, 1, 25, 5, 5, "25 frames in a 5x5 grid (0 to 24)"},
      {26, 2, 13, 4, 4, "13 frames in a 4x4 grid (0 to 24 in steps of 2)"},
      {100, 4, 25, 5, 5, "25 frames in a 5x5 grid (0 to 96 in steps of 4)"},
      {101, 5, 21, 5, 5, "21 frames in a 5x5 grid (0 to 100 in steps of 5)"},
      {100000, 4000, 25, 5, 5, "25 frames in a 5x5 grid (0 to 96000 in steps of 4000)"},
  };
  for (const Case& c : cases) {
    // 32x24 fits inside 320x240, so these tiles keep the frame's own size.
    const SheetLayout l = sheet_layout(c.frames, ImageSize{32, 24});
    EXPECT_EQ(l.step, c.step) << c.frames;
    EXPECT_EQ(l.tiles, c.tiles) << c.frames;
    EXPECT_EQ(l.columns, c.columns) << c.frames;
    EXPECT_EQ(l.rows, c.rows) << c.frames;
    EXPECT_EQ(describe_sheet(l), c.said);
  }
}

TEST(Sheet, MontageGetsEachTileLabelledWithItsFrame) {
  // Five frames give step 1, columns = ceil(sqrt 5) = 3 and rows = 2, hence "3x2". The geometry is
  // the unshrunk 32x24 plus the border of 4.
  const SheetLayout l = sheet_layout(5, ImageSize{32, 24});
  const std::vector<std::string> argv = sheet_arguments("/usr/bin/montage", l, "../sheet.png");
  const std::vector<std::string> want{"/usr/bin/montage", "-background", "white", "-fill", "black",
                                      "-font", "DejaVu-Sans", "-pointsize", "11",
                                      "-label", "0", "000000.png", "-label", "1", "000001.png",
                                      "-label", "2", "000002.png", "-label", "3", "000003.png",
                                      "-label", "4", "000004.png",
                                      "-tile", "3x2", "-geometry", "32x24+4+4", "../sheet.png"};
  EXPECT_EQ(argv, want);
}

TEST(Sheet, BigFramesShrinkToFit320x240KeepingTheirShape) {
  struct Case {
    ImageSize frame, tile;
  };
  // The scale is the smaller of 320/width and 240/height. For 1920x1080 it is 1/6, giving 320x180.
  // For 10000x1 it is 0.032, and the height rounds to 0, which is raised to 1.
  const Case cases[] = {
      {{320, 240}, {320, 240}}, {{8, 6}, {8, 6}},        {{1920, 1080}, {320, 180}},
      {{480, 640}, {180, 240}}, {{10000, 1}, {320, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(sheet_layout(3, c.frame).tile, c.tile) << to_string(c.frame);
}

}  // namespace

}  // namespace meridex
