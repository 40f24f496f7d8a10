#pragma once
// The video, the GIF and the contact sheet, made only from a complete set of verified frames
// of one size, in frame order.

#include "render/run_state.h"

namespace meridex {

/// Makes ROOT.mp4, ROOT.gif and ROOT_sheet.png as the options ask; throws RenderFailure
/// with the reason when the set is not complete and uniform or a tool fails.
void assemble(RenderRun& run);

}  // namespace meridex
