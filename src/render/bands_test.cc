/*
 * Tests the row bands end to end. split_rows is checked case by case for bands that start on block
 * boundaries, cover every row exactly once and never end at row 1, and band_options is checked for
 * its option strings. join_bands gets one full-size PNG per band, with the other rows black, and
 * its output must equal the whole pattern in several libpng formats; it must also refuse parts
 * that differ in size, leave rows uncovered, overrun the image, are missing or are cut short.
 * BandsTest makes a folder named by process id before each test and removes it after.
 */
#include "render/bands.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace meridex {

namespace {

namespace fs = std::filesystem;

// Raw pixel bytes stored row after row, width times height times the pixel size, in the layout
// libpng's simplified API reads and writes.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> bytes;
};

// PNG_IMAGE_PIXEL_SIZE is channels times component size, so a linear format takes two bytes per
// channel.
std::size_t bytes_per_pixel(png_uint_32 format) { return PNG_IMAGE_PIXEL_SIZE(format); }

// An image of a pattern that differs in every row and column; rows outside
// keep (from 1) are black, as povray leaves the rows outside its band.
Pixels pattern(std::uint32_t width, std::uint32_t height, png_uint_32 format, Band keep = {}) {
  Pixels p{width, height, std::vector<unsigned char>(width * height * bytes_per_pixel(format))};
  const std::size_t row = width * bytes_per_pixel(format);
  for (std::size_t i = 0; i < p.bytes.size(); ++i) {
    // Rows are counted from 1 so that they compare directly with a Band's first and last.
    const std::uint32_t y = static_cast<std::uint32_t>(i / row) + 1;
    const bool kept = keep.whole() || (y >= keep.first && y <= keep.last);
    // The value is cut to a byte. For example, with width 7 in RGB a row is 21 bytes, so i = 21 is
    // row 2 and gives 21*37 + 2*11 = 799, stored as 31.
    p.bytes[i] = kept ? static_cast<unsigned char>(i * 37 + y * 11) : 0;
  }
  return p;
}

void write(const fs::path& path, const Pixels& p, png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = format;
  // ASSERT in a void helper returns from write only, not from the test; a row stride of 0 lets
  // libpng work it out from the width and format.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, p.bytes.data(), 0, nullptr)) << image.message;
}

Pixels read(const fs::path& path, png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  // The format is set after the header is read, so libpng converts to the format the test wrote
  // and the bytes compare one for one.
  image.format = format;
  // PNG_IMAGE_SIZE uses the format just set, not the file's own.
  Pixels p{image.width, image.height, std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.bytes.data(), 0, nullptr)) << image.message;
  return p;
}

class BandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    folder_ = fs::temp_directory_path() / ("bands_test." + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST(Bands, SplitRowsStartsAtBlocksAndCoversEveryRowOnce) {
  struct Case {
    std::uint32_t height;
    std::size_t pieces;
    std::uint32_t block;
    std::size_t bands;
  };
  // 100 rows with block 32 have only four block starts (1, 33, 65, 97), so four bands. 31 rows are
  // under one block and one piece is asked for in 240, so both give none. With block 1 the start
  // check at 128 uses 2, so 5 rows start at 1, 3 and 5, giving three bands.
  for (const Case& c : {Case{750, 2, 32, 2}, Case{750, 8, 32, 8}, Case{100, 8, 32, 4}, Case{10, 3, 2, 3},
                        Case{31, 4, 32, 0}, Case{240, 1, 32, 0}, Case{5, 5, 1, 3}}) {
    const std::vector<Band> bands = split_rows(c.height, c.pieces, c.block);
    ASSERT_EQ(bands.size(), c.bands) << c.height << " rows in " << c.pieces;
    std::uint32_t next = 1;
    for (const Band& band : bands) {
      EXPECT_EQ(band.first, next);
      // A block of 1 is checked as 2: bands then start at odd rows.
      EXPECT_EQ((band.first - 1) % std::max<std::uint32_t>(c.block, 2), 0U);
      EXPECT_GE(band.last, band.first);
      EXPECT_GT(band.last, 1U);  // povray reads a 1 as a fraction
      next = band.last + 1;
    }
    if (!bands.empty()) {
      // With each band starting right after the last one, ending at height means no row is skipped
      // or repeated.
      EXPECT_EQ(next, c.height + 1);
    }
  }
  // The first band starts at row 1, so it gets only +ER; a later band gets both +SR and +ER.
  EXPECT_EQ(band_options(Band{1, 64}), (std::vector<std::string>{"+ER64"}));
  EXPECT_EQ(band_options(Band{65, 150}), (std::vector<std::string>{"+SR65", "+ER150"}));
  EXPECT_TRUE(band_options(Band{}).empty());
}

TEST_F(BandsTest, BandsOfAnImageJoinedEqualTheWhole) {
  // LINEAR_RGB has 16-bit channels, so the join must carry two bytes per component.
  for (const png_uint_32 format : std::vector<png_uint_32>{PNG_FORMAT_RGB, PNG_FORMAT_RGBA, PNG_FORMAT_GRAY, PNG_FORMAT_LINEAR_RGB}) {
    const Pixels whole = pattern(7, 10, format);
    std::vector<std::pair<Band, std::string>> parts;
    for (const Band& band : split_rows(10, 3, 2)) {
      const fs::path path = folder_ / ("band" + std::to_string(band.first) + ".png");
      // Each band's file has the frame's full size, with the rows outside the band left black, as
      // povray writes it.
      write(path, pattern(7, 10, format, band), format);
      parts.emplace_back(band, path.string());
    }
    ASSERT_EQ(parts.size(), 3U);
    const fs::path out = folder_ / "joined.png";
    // Removing the output first means the previous format's joined image cannot satisfy this one's
    // check.
    fs::remove(out);
    std::string problem;
    ASSERT_TRUE(join_bands(parts, out.string(), problem)) << problem;
    const Pixels joined = read(out, format);
    EXPECT_EQ(joined.width, 7U);
    EXPECT_EQ(joined.height, 10U);
    EXPECT_EQ(joined.bytes, whole.bytes) << "format " << format;
  }
}

TEST_F(BandsTest, BandsThatDoNotFitAreRefused) {
  const fs::path a = folder_ / "a.png", b = folder_ / "b.png", small = folder_ / "small.png";
  write(a, pattern(7, 10, PNG_FORMAT_RGB, Band{1, 4}), PNG_FORMAT_RGB);
  write(b, pattern(7, 10, PNG_FORMAT_RGB, Band{5, 10}), PNG_FORMAT_RGB);
  write(small, pattern(6, 10, PNG_FORMAT_RGB), PNG_FORMAT_RGB);
  const fs::path out = folder_ / "out.png";
  struct Case {
    std::vector<std::pair<Band, std::string>> parts;
    const char* problem;
  };
  // The cases are: a 6-wide image next to a 7-wide one; row 5 left out; one band ending at row 4
  // of 10; rows up to 12 in a 10-row image; and a file that does not exist.
  const Case cases[] = {
      {{{Band{1, 4}, a}, {Band{5, 10}, small}}, "differ in size"},
      {{{Band{1, 4}, a}, {Band{6, 10}, b}}, "do not cover"},
      {{{Band{1, 4}, a}}, "do not cover"},
      {{{Band{1, 4}, a}, {Band{5, 12}, b}}, "fewer rows"},
      {{{Band{1, 4}, a}, {Band{5, 10}, (folder_ / "gone.png").string()}}, "cannot open"},
  };
  for (const Case& c : cases) {
    fs::remove(out);
    std::string problem;
    EXPECT_FALSE(join_bands(c.parts, out.string(), problem));
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // A cut band is found, not joined.
  fs::resize_file(b, fs::file_size(b) / 2);
  std::string problem;
  fs::remove(out);
  // With half its bytes gone, b's data ends early, and the join must notice this rather than write
  // a partial image.
  EXPECT_FALSE(join_bands({{Band{1, 4}, a.string()}, {Band{5, 10}, b.string()}}, out.string(), problem));
  EXPECT_NE(problem.find("not a whole PNG image"), std::string::npos) << problem;
}

TEST(Bands, WholeImageLooksAndBlockSize) {
  EXPECT_TRUE(whole_image_look("global_settings { radiosity { count 100 } }"));
  EXPECT_TRUE(whole_image_look("light_source { <0,9,0> photons { refraction on } }"));
  EXPECT_TRUE(whole_image_look("camera { aperture 0.4 blur_samples 20 }"));
  EXPECT_FALSE(whole_image_look("#declare photons_used = 3;\nsphere { 0, 1 }"));
  EXPECT_FALSE(whole_image_look("sphere { 0, 1 pigment { rgb 1 } }"));
  EXPECT_EQ(render_block({"+W640", "+A0.3"}), 32U);
  EXPECT_EQ(render_block({"+BS16", "+W640"}), 16U);
}

}  // namespace

}  // namespace meridex
