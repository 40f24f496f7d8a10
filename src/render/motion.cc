/*
 * Measures how far two PNG images differ: each is decoded to 8-bit RGB, and the result is the mean
 * absolute difference over every channel byte, from 0 for equal images up to 255.
 */
#include "render/motion.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace meridex {

namespace {

// libpng's simplified reader: no jumps to handle here, and every colour
// type and depth comes out as 8-bit RGB.
bool decode(const std::string& path, png_image& image, std::vector<png_byte>& pixels, std::string& problem) {
  image = {};
  image.version = PNG_IMAGE_VERSION;
  const auto release = [&image] { png_image_free(&image); };
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    problem = path + ": " + image.message;
    release();
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  pixels.resize(PNG_IMAGE_SIZE(image));
  // Transparent pixels are composed over black, so alpha never reaches the comparison.
  const png_color black{0, 0, 0};
  if (png_image_finish_read(&image, &black, pixels.data(), 0, nullptr) == 0) {
    problem = path + ": " + image.message;
    release();
    return false;
  }
  return true;
}

}  // namespace

bool mean_difference(const std::string& before, const std::string& after, double& difference,
                     std::string& problem) {
  png_image a, b;
  std::vector<png_byte> first, second;
  if (!decode(before, a, first, problem) || !decode(after, b, second, problem)) return false;
  if (a.width != b.width || a.height != b.height) {
    problem = "the images differ in size";
    return false;
  }
  std::uint64_t sum = 0;
  // Bytes promote to int before subtracting: 10 and 250 give -240, whose absolute value 240 is
  // added.
  for (std::size_t i = 0; i < first.size(); ++i) sum += static_cast<std::uint64_t>(std::abs(first[i] - second[i]));
  // Two empty images give 0 instead of dividing by zero.
  difference = first.empty() ? 0 : static_cast<double>(sum) / static_cast<double>(first.size());
  return true;
}

}  // namespace meridex
