#pragma once
// The contact sheet: every Nth frame in a grid, each tile labelled with
// its frame number, for a glance at the whole animation.

#include <cstdint>
#include <string>
#include <vector>

#include "render/png_check.h"

namespace meridex {

struct SheetLayout {
  std::int64_t step = 1;  ///< every step-th frame, from frame 0
  std::int64_t tiles = 0;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  /// A frame's size in its tile: the frame's own, shrunk to fit 320x240.
  ImageSize tile;
};

/// The layout for an animation of frames frames (at least 1) of one size:
/// at most 25 tiles, in a grid about as wide as it is tall.
SheetLayout sheet_layout(std::int64_t frames, ImageSize frame);

/// montage's arguments for the sheet, run in the folder of the links
/// 000000.png ... named by frame number; it writes to output.
std::vector<std::string> sheet_arguments(const std::string& montage, const SheetLayout& layout,
                                         const std::string& output);

/// Empty when the image at path is a whole PNG that holds the layout's grid
/// of tiles, each a frame with a border and a label under it; what is wrong
/// otherwise.
std::string check_sheet(const std::string& path, const SheetLayout& layout);

/// "25 frames in a 5x5 grid (0 to 96 in steps of 4)", for the run's report.
std::string describe_sheet(const SheetLayout& layout);

}  // namespace meridex
