/*
 * Splits an image's rows into bands and joins rendered band images back into one PNG. split_rows
 * divides the height into bands aligned to whole blocks, band_options turns a band into start-row
 * and end-row options, and render_block picks the block size from the user's options. join_bands
 * reads each band file with libpng through read_band, requires the bands to follow one another
 * from row 1 and to share one size and kind, gathers their rows and writes them out through
 * write_joined. whole_image_look reports whether a text contains any of three words as whole
 * words.
 */
#include "render/bands.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/file.h"
#include "render/failure.h"
#include "render/png_jump.h"

namespace meridex {

// A whole band needs no options, and +SR is left out when the band starts at row 1: Band{33,64}
// gives "+SR33" and "+ER64".
std::vector<std::string> band_options(Band band) {
  if (band.whole()) return {};
  std::vector<std::string> out;
  if (band.first > 1) out.push_back("+SR" + std::to_string(band.first));
  out.push_back("+ER" + std::to_string(band.last));
  return out;
}

// Bands hold whole blocks, except that the last band is cut at height. For height 100, pieces 3
// and block 32, blocks is 4 and i*4/3 gives block ranges 0-1, 1-2 and 2-4, so the bands are rows
// 1-32, 33-64 and 65-100.
std::vector<Band> split_rows(std::uint32_t height, std::size_t pieces, std::uint32_t block) {
  block = std::max<std::uint32_t>(block, 2);
  const std::size_t blocks = (static_cast<std::size_t>(height) + block - 1) / block;
  pieces = std::min(pieces, blocks);
  // Fewer than two pieces, or an image shorter than two blocks, gives no bands at all.
  if (pieces < 2) return {};
  std::vector<Band> out;
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t from = i * blocks / pieces, to = (i + 1) * blocks / pieces;
    out.push_back(Band{static_cast<std::uint32_t>(from * block + 1),
                       static_cast<std::uint32_t>(std::min<std::size_t>(to * block, height))});
  }
  return out;
}

namespace {

// What the joined image copies from the first band: its kind and the
// chunks that say how its values are shown.
struct Kind {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  bool has_gamma = false, has_srgb = false;
  double gamma = 0;
  int intent = 0;
  std::size_t row_bytes = 0;
  // Compares size, bit depth, colour type and row bytes only; interlace, gamma and sRGB of later
  // bands are not compared, and the joined file takes its gamma and sRGB from the first band.
  bool operator==(const Kind& o) const {
    return width == o.width && height == o.height && depth == o.depth && colour == o.colour && row_bytes == o.row_bytes;
  }
};

// Reads a band's image, keeping rows first..last (from 1) into rows; only
// plain C objects and buffers owned outside live across the jumps.
bool read_band(std::FILE* file, Band band, Kind& kind, std::vector<std::vector<unsigned char>>& rows, PngJump& jump) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &jump, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(jump.message, sizeof jump.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // A libpng error after this point comes back here through jump.at; both structs are destroyed
  // and false is returned, with the reason in jump.message.
  if (setjmp(jump.at)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Raised with png_error so that it lands in the same cleanup as libpng's own errors.
  if (info == nullptr) png_error(png, "out of memory");
  png_init_io(png, file);
  png_read_info(png, info);
  kind.width = png_get_image_width(png, info);
  kind.height = png_get_image_height(png, info);
  kind.depth = png_get_bit_depth(png, info);
  kind.colour = png_get_color_type(png, info);
  kind.interlace = png_get_interlace_type(png, info);
  kind.row_bytes = png_get_rowbytes(png, info);
  kind.has_gamma = png_get_gAMA(png, info, &kind.gamma) != 0;
  kind.has_srgb = png_get_sRGB(png, info, &kind.intent) != 0;
  if (kind.interlace != PNG_INTERLACE_NONE) png_error(png, "an interlaced image");
  if (kind.colour == PNG_COLOR_TYPE_PALETTE) png_error(png, "an image with a palette");
  // Rows past band.last would otherwise never be read into rows, and the band's buffers would stay
  // empty.
  if (band.last > kind.height) png_error(png, "an image with fewer rows than the band");
  // The rows are read into the buffers the caller owns, then kept or not.
  std::vector<unsigned char>* scratch = &rows.back();
  scratch->resize(kind.row_bytes);
  for (png_uint_32 y = 1; y <= kind.height; ++y) {
    if (y >= band.first && y <= band.last) {
      std::vector<unsigned char>& row = rows[y - band.first];
      row.resize(kind.row_bytes);
      png_read_row(png, row.data(), nullptr);
    } else {
      png_read_row(png, scratch->data(), nullptr);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool write_joined(std::FILE* file, const Kind& kind, std::vector<std::vector<unsigned char>>& rows, PngJump& jump) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &jump, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(jump.message, sizeof jump.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (setjmp(jump.at)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (info == nullptr) png_error(png, "out of memory");
  png_init_io(png, file);
  // Always written without interlacing, which matches the only kind read_band accepts.
  png_set_IHDR(png, info, kind.width, kind.height, kind.depth, kind.colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind.has_srgb) png_set_sRGB(png, info, kind.intent);
  if (kind.has_gamma) png_set_gAMA(png, info, kind.gamma);
  png_write_info(png, info);
  for (std::vector<unsigned char>& row : rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Band 0 must start at row 1, and each later band at the row after the previous band's last row; a
// whole band, a gap, an overlap or a reversed band fails. For 1-32, 33-64, 65-100, next ends at
// 101.
bool join_bands(const std::vector<std::pair<Band, std::string>>& bands, const std::string& out, std::string& problem) {
  std::vector<std::vector<unsigned char>> rows;
  Kind first;
  std::uint32_t next = 1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const auto& [band, path] = bands[i];
    if (band.whole() || band.first != next || band.last < band.first) {
      problem = "the bands do not cover the rows in order";
      return false;
    }
    next = band.last + 1;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      problem = "cannot open " + path + ": " + system_reason();
      return false;
    }
    // The band's rows, and one more as the buffer for the rows skipped.
    std::vector<std::vector<unsigned char>> part(band.last - band.first + 2);
    Kind kind;
    PngJump jump{};
    if (!read_band(file.get(), band, kind, part, jump)) {
      problem = std::string("the band of rows ") + std::to_string(band.first) + "-" + std::to_string(band.last) +
                " is not a whole PNG image (" + jump.message + ")";
      return false;
    }
    if (i == 0) {
      first = kind;
    } else if (!(kind == first)) {
      problem = "the bands' images differ in size or kind";
      return false;
    }
    // The scratch buffer is dropped so that only the band's rows are moved into rows.
    part.pop_back();
    for (auto& row : part) rows.push_back(std::move(row));
  }
  // Coverage of the last row can only be checked here, because the height is known only once the
  // first image has been read; an empty list also fails.
  if (bands.empty() || next != first.height + 1) {
    problem = "the bands do not cover the image's rows";
    return false;
  }
  // The "x" mode fails if out already exists, so an existing file is never overwritten.
  File file(std::fopen(out.c_str(), "wbx"));
  if (!file) {
    problem = "cannot write " + out + ": " + system_reason();
    return false;
  }
  PngJump jump{};
  if (!write_joined(file.get(), first, rows, jump)) {
    problem = std::string("cannot write ") + out + ": " + jump.message;
    return false;
  }
  // Buffered bytes are flushed now so that a write error is reported here rather than lost when
  // the file closes.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    problem = "cannot write " + out + ": " + system_reason();
    return false;
  }
  return true;
}

// The default is 32, and each option of the form +BS or -BS (either case) followed by a number
// from 4 to 99999 replaces it, the last one winning: "+BS64" gives 64, while "+BS2" leaves 32.
std::uint32_t render_block(const std::vector<std::string>& options) {
  std::uint32_t block = 32;
  for (const std::string& o : options) {
    if (o.size() > 3 && (o[0] == '+' || o[0] == '-') && (o[1] == 'B' || o[1] == 'b') && (o[2] == 'S' || o[2] == 's')) {
      const unsigned long n = std::strtoul(o.c_str() + 3, nullptr, 10);
      if (n >= 4 && n < 100000) block = static_cast<std::uint32_t>(n);
    }
  }
  return block;
}

bool whole_image_look(const std::string& text) {
  // Words, not parts of names: "photons_used" is a user's own.
  for (const char* word : {"radiosity", "photons", "aperture"}) {
    const std::size_t n = std::strlen(word);
    // The search resumes one character past each hit, so a whole word is still found after an
    // earlier match inside a longer name, as in "photons_used photons".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
      if ((at == 0 || !name_char(text[at - 1])) && (at + n == text.size() || !name_char(text[at + n]))) return true;
    }
  }
  return false;
}

}  // namespace meridex
