/*
 * Tests check_png against a 5x3 grey PNG that libpng builds in memory. The lambda writes each byte
 * string over one temporary file before checking it. The whole image must pass and report its
 * size. Every truncation, a damaged middle byte and a non-PNG header must be refused with a
 * non-empty reason. The file is removed at the end.
 */
#include "render/png_check.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A grey 5x3 image, written with libpng's simplified interface.
std::string small_png() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 5;
  image.height = 3;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(15);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 17);
  png_alloc_size_t size = 0;
  // With a null buffer, libpng's simplified writer only stores in size the number of bytes it
  // needs.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string bytes(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call sets size to the bytes it actually wrote, which can be fewer than the first
  // estimate.
  bytes.resize(size);
  return bytes;
}

TEST(PngCheck, AWholeImageGivesItsSizeAndACutOneIsRefused) {
  // The process id in the name keeps concurrent test processes from writing the same file.
  const fs::path path = fs::temp_directory_path() / ("png_check_test." + std::to_string(::getpid()) + ".png");
  const std::string whole = small_png();
  auto check = [&](const std::string& bytes, ImageSize& size, std::string& problem) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
    // before check_png opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
    return check_png(path.string(), size, problem);
  };
  ImageSize size;
  std::string problem;
  ASSERT_TRUE(check(whole, size, problem)) << problem;
  EXPECT_EQ(size, (ImageSize{5, 3}));
  // Cut anywhere, the end of the stream is missing: within the header, the
  // pixel data or the end marker.
  for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(check(whole.substr(0, length), size, problem)) << length;
    EXPECT_FALSE(problem.empty());
  }
  std::string damaged = whole;
  // XOR with 0x55 flips four bits of the middle byte, which changes that byte whatever its value.
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(check(damaged, size, problem));
  // A PPM header has no PNG signature, so the exact reason is checked rather than just its
  // presence.
  EXPECT_FALSE(check("P6\n5 3\n255\n", size, problem));
  EXPECT_EQ(problem, "it is not a PNG file");
  fs::remove(path);
}

}  // namespace
