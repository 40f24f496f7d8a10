/*
 * check_png opens a file, checks its 8-byte PNG signature, rewinds, and decodes every row through
 * libpng, filling size from the header. On any failure it returns false with a short reason in
 * problem. libpng errors reach decode's setjmp through the PngJump handed to libpng, and its
 * message is then turned into the reason.
 */
#include "render/png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "render/failure.h"
#include "render/png_jump.h"

namespace meridex {

namespace {

// Only plain C objects live between the setjmp and the jumps to it.
bool decode(std::FILE* file, ImageSize& size, PngJump& jump) {
  // jump is passed as libpng's error pointer together with the png_jump handlers, so its message
  // holds the error text checked after a failure.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &jump, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(jump.message, sizeof jump.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // volatile keeps the value set after setjmp valid once a longjmp returns here.
  png_bytep volatile row = nullptr;
  // Every png_error lands here; freeing a still-null row does nothing.
  if (setjmp(jump.at)) {
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Checked after setjmp so that png_error has a place to jump.
  if (info == nullptr) png_error(png, "out of memory");
  png_init_io(png, file);
  png_read_info(png, info);
  size.width = png_get_image_width(png, info);
  size.height = png_get_image_height(png, info);
  // An interlaced image is read once per pass, so every row is visited in each pass.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
  if (row == nullptr) png_error(png, "out of memory");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < size.height; ++y) png_read_row(png, row, nullptr);
  png_read_end(png, nullptr);
  std::free(row);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::string to_string(ImageSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

bool check_png(const std::string& path, ImageSize& size, std::string& problem) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    problem = "cannot open it: " + system_reason();
    return false;
  }
  unsigned char signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    problem = "it is not a PNG file";
    return false;
  }
  // decode reads the signature again, since libpng is not told those bytes were consumed.
  std::rewind(file.get());
  PngJump jump{};
  if (!decode(file.get(), size, jump)) {
    // libpng's word for a file that ends before the image does.
    problem = std::strcmp(jump.message, "Read Error") == 0 ? std::string("the PNG file is cut short")
                                                          : std::string("it is not a whole PNG image (") +
                                                                jump.message + ")";
    return false;
  }
  return true;
}

}  // namespace meridex
