#pragma once
// The plot of the value table: a panel per symbol that changes, all on
// the frame axis, and the constants listed.

#include "render/round.h"

namespace meridex {

/// The value table's frame count after checking that its rows are frames
/// 0, 1, ... in order; throws RenderFailure when it is not so.
std::int64_t count_frames(const std::string& table);

/// Where the frame axis runs in the plot of a table with this many
/// panels, per column of panels: its first and last frame's place as
/// shares of the image's width.
std::vector<std::pair<double, double>> plot_frame_axes(int panels);

/// Plots the table to ROOT_values.png with gnuplot, one panel per symbol
/// whose value changes; empty cells are gaps. Returns the panels (0 when
/// nothing changes and there is no plot).
int plot_values(Round& run, const std::string& table);

}  // namespace meridex
