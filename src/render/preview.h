#pragma once
// --preview: before the full frames, every frame small and fast (a quarter
// of the size, no anti-aliasing), coarse to fine, with ROOT_preview.gif
// made again as they land, so that the motion shows long before the last
// full frame. The preview's images and record live in ROOT_preview/, apart
// from the full ones, and never enter the full record, video or GIF.

#include "render/round.h"

namespace meridex {

/// The folder of the preview's images and record: ROOT_preview.

/// Renders here every frame whose preview is not current (all with -f)
/// and keeps ROOT_preview.gif up to date; run.frames, its scenes and
/// inputs hashed, must be planned. A stop ends the run as one during the
/// full render does; a change seen by --watch ends the preview early with
/// run.interrupted set.
void render_preview(Round& run);

}  // namespace meridex
