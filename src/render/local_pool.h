#pragma once
// Rendering on this machine: povray run directly, as many at a time as
// there are slots, each frame into a temporary image in the scratch folder.

#include "render/run_state.h"

namespace meridex {

/// Renders run.todo here; each good image is taken as it comes.
void render_here(RenderRun& run);

/// Whether povray's command line can carry a root name as it is.
bool plain_name(const std::string& name);

}  // namespace meridex
