#pragma once
// The plot of the value table: one line per symbol across the frames.

#include "render/run_state.h"

/// The value table's frame count after checking that its rows are frames
/// 0, 1, ... in order; throws RenderFailure when it is not so.
std::int64_t count_frames(const std::string& table);

/// Plots the table to ROOT_values.png with gnuplot.
void plot_values(RenderRun& run, const std::string& table);
