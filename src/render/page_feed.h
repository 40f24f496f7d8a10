#pragma once
// The job page fed from a round: each frame's state as the loop starts and
// takes frames, whatever the engine, and the round's failures, meridex's
// warnings, the values and the plot.

#include <vector>

#include "render/engine.h"
#include "render/round.h"

namespace meridex {

/// A round's frames are planned: ROOT.html and ROOT_values.js when they
/// changed, and each frame's state (done, or waiting to render with its
/// last recorded time); the status is written when frames are to render.
void open_page(Round& round);

/// The states now, after the loop took the attempts that ended: frames
/// taken, failed, rendering (and where) or waiting; written at most four
/// times a second.
void follow_page(Round& round, const std::vector<Attempt>& running, const std::vector<AttemptEnd>& ended);

/// The round ended (rendered, failed, interrupted or stopped): the states,
/// the failures and the plot with its panels (0: none; negative: as it
/// was shown); written when changed.
void close_page(Round& round, int plot_panels);

}  // namespace meridex
