#pragma once
// --clean: the scene files and images that a run with more frames left
// past this run's last frame, and their lines in the record, removed.

#include <cstdint>
#include <string>
#include <string_view>

#include "render/round.h"

namespace meridex {

/// The frame number of name when it is exactly BASE_K ENDING with K a frame
/// number written as meridex writes it (no sign, no leading zero; with
/// padded, leading zeros too, as --pad writes image numbers); -1 otherwise.
std::int64_t frame_of_name(std::string_view name, std::string_view base, std::string_view ending,
                           bool padded = false);

/// After the record is loaded: removes the files ROOT_K.pov of the root's
/// folder and ROOT_K.png of the images' folder (--images, --pad) with K
/// past the run's last frame that a run made: the image the record's line
/// for K names, and the scene file with that line's scene hash. Any other
/// such name (no line, another file, a link, a folder) is left alone and
/// named on standard error. Then drops the record's lines of those frames,
/// saying what it removed. Throws RenderFailure when a removal fails.
void clean_past_last(Round& run);

}  // namespace meridex
