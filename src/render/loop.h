#pragma once
// The loop above the engines: what every engine shares. It starts the
// frames of round.todo in order as the engine has room, waits a bounded
// time for ends, a stop or a change to a watched file, takes each image
// (and its twins') or reports the failure, and keeps the progress line.

#include "render/engine.h"
#include "render/round.h"

namespace meridex {

/// Renders round.todo with the engine. A stop cancels the engine and ends
/// the round; under --watch a change starts no new frame (round.interrupted).
void render_frames(Round& round, Engine& engine);

}  // namespace meridex
