#include "render/sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace meridex {

namespace {

// ImageMagick's default font is a PostScript one that a machine without
// Ghostscript's fonts lacks; DejaVu (fonts-dejavu-core) is there.
//
// A tile's largest size: big frames are shrunk so that the sheet stays a
// picture one can open, not a poster.
constexpr double MOST_WIDTH = 320, MOST_HEIGHT = 240;
constexpr std::int64_t MOST_TILES = 25, BORDER = 4;

std::string link_name(std::int64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(frame));
  return name;
}

}  // namespace

SheetLayout sheet_layout(std::int64_t frames, ImageSize frame) {
  SheetLayout layout;
  layout.tile = frame;
  const double scale = std::min({1.0, MOST_WIDTH / std::max(frame.width, 1U), MOST_HEIGHT / std::max(frame.height, 1U)});
  if (scale < 1) {
    layout.tile.width = std::max(1U, static_cast<std::uint32_t>(std::lround(frame.width * scale)));
    layout.tile.height = std::max(1U, static_cast<std::uint32_t>(std::lround(frame.height * scale)));
  }
  layout.step = (frames + MOST_TILES - 1) / MOST_TILES;
  if (layout.step < 1) layout.step = 1;
  layout.tiles = (frames + layout.step - 1) / layout.step;
  layout.columns = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(layout.tiles))));
  if (layout.columns < 1) layout.columns = 1;
  layout.rows = (layout.tiles + layout.columns - 1) / layout.columns;
  return layout;
}

std::vector<std::string> sheet_arguments(const std::string& montage, const SheetLayout& layout,
                                         const std::string& output) {
  std::vector<std::string> argv{montage, "-background", "white", "-fill", "black", "-font", "DejaVu-Sans",
                                "-pointsize", "11"};
  for (std::int64_t t = 0; t < layout.tiles; ++t) {
    const std::int64_t frame = t * layout.step;
    argv.insert(argv.end(), {"-label", std::to_string(frame), link_name(frame)});
  }
  argv.insert(argv.end(), {"-tile", std::to_string(layout.columns) + "x" + std::to_string(layout.rows), "-geometry",
                           to_string(layout.tile) + "+" + std::to_string(BORDER) + "+" + std::to_string(BORDER),
                           output});
  return argv;
}

std::string check_sheet(const std::string& path, const SheetLayout& layout) {
  ImageSize size;
  std::string problem;
  if (!check_png(path, size, problem)) return problem;
  // Every cell of the grid is the same size: the tile and its border, and
  // below it a label of some height.
  const std::int64_t cell_width = layout.tile.width + 2 * BORDER, cell_height = layout.tile.height + 2 * BORDER;
  if (size.width != layout.columns * cell_width || size.height % layout.rows != 0 ||
      size.height <= layout.rows * cell_height)
    return "it is " + to_string(size) + ", not a grid of " + std::to_string(layout.columns) + "x" +
           std::to_string(layout.rows) + " labelled tiles of " + to_string(layout.tile);
  return {};
}

std::string describe_sheet(const SheetLayout& layout) {
  const std::int64_t last = (layout.tiles - 1) * layout.step;
  std::string which = layout.tiles == 1 ? "frame 0" : "0 to " + std::to_string(last);
  if (layout.step > 1) which += " in steps of " + std::to_string(layout.step);
  return std::to_string(layout.tiles) + (layout.tiles == 1 ? " frame" : " frames") + " in a " +
         std::to_string(layout.columns) + "x" + std::to_string(layout.rows) + " grid (" + which + ")";
}

}  // namespace meridex
