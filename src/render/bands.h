#pragma once
// Bands: a frame's rows split over several slots. povray renders a band
// with +SR/+ER into an image of the frame's full size with the other rows
// left empty; the bands' rows are joined into one image, which is then
// checked like any frame's.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace meridex {

/// Rows first..last of an image, counted from 1 as povray does; last 0
/// for the whole image.
struct Band {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool whole() const { return last == 0; }
  bool operator==(const Band&) const = default;
};

/// povray's options for a band: none for the whole image. The first band
/// has no +SR and no band ends at row 1: povray reads 1 as a fraction.
std::vector<std::string> band_options(Band band);

/// Up to pieces bands over height rows, each starting at a multiple of
/// block (povray's render block: anti-aliasing compares pixels within a
/// block, so a band starting elsewhere would differ from the whole render)
/// and the costs as even as the blocks allow; fewer when the image has too
/// few blocks, none when it would be one.
std::vector<Band> split_rows(std::uint32_t height, std::size_t pieces, std::uint32_t block);

/// Writes to out one PNG of the bands' rows, each band's rows taken from
/// its image; the images must be of one size and kind. False, with the
/// problem, otherwise.
bool join_bands(const std::vector<std::pair<Band, std::string>>& bands, const std::string& out, std::string& problem);

/// povray's render block size in rows from the options (+BSn), 32 when
/// they do not say.
std::uint32_t render_block(const std::vector<std::string>& options);

/// Whether a scene's text asks for something whose look depends on the
/// whole image: radiosity, photons, focal blur (a camera aperture).
bool whole_image_look(const std::string& text);

}  // namespace meridex
