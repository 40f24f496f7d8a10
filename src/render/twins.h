#pragma once
// Twins: frames whose scene files are byte for byte the same (a pause, the
// still start and end of an animation). In one round every frame has the same
// povray options and tracked files, so twins make the same image: one of
// them is rendered and the others get a copy of its verified image, each
// its own file (a hard link would tie their images together when one of
// them is later rendered again) with its own record line.

#include <cstdint>
#include <string>

#include "render/round.h"

namespace meridex {

/// Takes the twins out of round.todo into round.twins: each frame to render
/// whose scene is that of a frame already done, or of one earlier in
/// round.todo, is left to a copy of that frame's image.
void pair_twins(Round& round);

/// Copies the images of the frames done before this run to their twins.
void copy_from_done_frames(Round& round);

/// After frame k's image was verified and recorded: gives its twins a copy,
/// each written aside, verified, renamed into place and recorded with the
/// render's seconds and login.
void copy_to_twins(Round& round, std::int64_t k, double seconds, const std::string& place);

/// The frames that get a new image in this run: rendered and copied.
std::int64_t frames_to_do(const Round& round);

}  // namespace meridex
