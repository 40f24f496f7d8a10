#pragma once
// The order frames start in: the costliest expected first, so that the
// last frames to finish are cheap ones and no slot waits alone on a heavy
// frame at the end.

#include <cstdint>
#include <vector>

namespace meridex {

/// What each frame k is expected to cost from seconds (as costliest_first
/// takes them): its own time, else its nearest rendered neighbours'; 0 for
/// every frame when no time is known.
std::vector<double> expected_seconds(const std::vector<double>& seconds);

/// The frames of todo, costliest expected first. seconds[k] is frame k's
/// last render time, negative when it was never rendered; a frame that
/// changed since is expected to cost what it did. A never-rendered frame
/// is expected to cost the mean of its nearest rendered neighbours on each
/// side (the one side's when there is one). Equal costs, and frames when no
/// time is known at all, keep their order in todo.
std::vector<std::int64_t> costliest_first(const std::vector<std::int64_t>& todo, const std::vector<double>& seconds);

}  // namespace meridex

namespace meridex {

/// Frames 0 to frames-1 coarse to fine: the first and the last, then the
/// middle, then the middles of the two halves, and so on, each round
/// halving the gaps, so that the motion shows early and sharpens. Within a
/// round, frames ascend.
std::vector<std::int64_t> coarse_to_fine(std::int64_t frames);

}  // namespace meridex
