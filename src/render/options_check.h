#pragma once
// povray's options tried once before any frame starts, on a scene that
// stops povray as soon as it begins to parse: a mistake every frame would
// share (an unknown option, a missing ini file, an animation that makes
// several images of one scene) is told once, in one line, and no frame is
// started. It costs one start of povray, about half a second, once a run,
// and only when there is something to render.

#include "render/round.h"

namespace meridex {

/// Checks the run's povray options with this machine's povray, once a run
/// (later calls return at once); throws RenderFailure with povray's own
/// reason when they do not work. Without povray here (--slurm) it does
/// nothing.
void check_povray_options(Round& round);

}  // namespace meridex
