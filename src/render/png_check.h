#pragma once
// Whether a file is a whole PNG image: every row decoded and the end of
// the stream reached with good checksums, as a viewer or encoder would need.

#include <cstdint>
#include <string>

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

/// "320x240".
std::string to_string(ImageSize size);

/// Decodes the PNG at path completely. Returns true and its size, or false
/// and what is wrong in problem.
bool check_png(const std::string& path, ImageSize& size, std::string& problem);
