// Writes a job page for the root "r" into a folder from a made-up job, so
// that the page can be checked in a browser without a render:
//
//   page_fixture FOLDER complete|failed|running
//
// complete: eight frames done, frame 3 a copy of frame 2; failed: frame 5
// failed with a report mapped to the template; running: frames rendering
// and waiting. Exits 1 naming what failed.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/failure.h"
#include "render/made.h"
#include "render/page.h"

namespace {

using meridex::PageState;

bool write_png(const std::string& path, png_byte grey) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 64;
  image.height = 48;
  image.format = PNG_FORMAT_GRAY;
  const std::vector<png_byte> pixels(64 * 48, grey);
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || ::chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: page_fixture FOLDER complete|failed|running\n");
    return 2;
  }
  const std::string mode = argv[2];
  try {
    std::ofstream table("r_values.csv");
    table << "frame,x,y\n";
    for (int k = 0; k < 8; ++k) table << k << "," << k * 10 << ".000000," << 100 - k << ".500000\n";
    table.close();
    if (!table) meridex::fail("cannot write r_values.csv");
    meridex::MadeStamps made("r.made");
    made.load();
    meridex::JobPage page("r", "r.aside");
    page.status.fps = 4;
    page.status.frames.resize(8);
    for (int k = 0; k < 8; ++k) {
      meridex::PageFrame& frame = page.status.frames[static_cast<std::size_t>(k)];
      frame.seconds = 1 + k % 3;
      frame.this_run = true;
      const bool rendered = mode == "complete" || (mode == "failed" && k != 5) || (mode == "running" && k < 4);
      if (rendered && !write_png("r_" + std::to_string(k) + ".png", static_cast<png_byte>(k == 3 ? 60 : 30 * k)))
        meridex::fail("cannot write an image");
      frame.state = !rendered ? PageState::WAITING : k == 3 ? PageState::COPIED : PageState::DONE;
      if (k == 3) frame.where = "2";
    }
    if (mode == "failed") {
      page.status.frames[5].state = PageState::FAILED;
      page.status.failures.push_back({"povray exited with status 1", "r.pov line 3: Parse Error: Expected 'object', } found instead",
                                      {"r.pov line 3: Parse Error: Expected 'object', } found instead"}, {5}});
      page.status.warnings.push_back("meridex: r.var:2: warning: \"z\" is defined but never used");
    }
    if (mode == "running") {
      // Frame 5 has a preview image, smaller than the frames.
      std::filesystem::create_directory("r_preview");
      if (!write_png("r_preview/r_5.png", 90)) meridex::fail("cannot write a preview image");
      page.status.preview = true;
      page.status.width = 128;
      page.status.height = 96;
      page.status.running = true;
      page.status.elapsed = 12;
      page.status.frames_elapsed = 10;
      page.status.frames[4].state = PageState::RENDERING;
      page.status.frames[4].where = "node1";
      for (int k = 5; k < 8; ++k) page.status.frames[static_cast<std::size_t>(k)].this_run = false;
    }
    for (int k = 0; k < 8; ++k) page.measure(k);
    page.write_page(made);
    page.write_values("r_values.csv");
    page.settle();
  } catch (const meridex::RenderFailure& failure) {
    std::fprintf(stderr, "page_fixture: %s\n", failure.message.c_str());
    return 1;
  }
  return 0;
}
