#pragma once
// The video and the GIF, made only from a complete set of verified frames
// of one size, in frame order.

#include "render/run_state.h"

/// Makes ROOT.mp4 and ROOT.gif as the options ask; throws RenderFailure
/// with the reason when the set is not complete and uniform or a tool fails.
void assemble(RenderRun& run);
