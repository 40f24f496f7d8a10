#pragma once
// The plot of the value table: a panel per symbol that changes, all on
// the frame axis, and the constants listed.

#include "render/round.h"

namespace meridex {

/// The value table's frame count after checking that its rows are frames
/// 0, 1, ... in order; throws RenderFailure when it is not so.
std::int64_t count_frames(const std::string& table);

/// Plots the table to ROOT_values.png with gnuplot, one panel per symbol
/// whose value changes; empty cells are gaps.
void plot_values(Round& run, const std::string& table);

}  // namespace meridex
