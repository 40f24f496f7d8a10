#pragma once
// meridex writes every frame's scene file on each run; rewriting thousands
// of unchanged files costs far more than rendering none of them. So it
// writes them into the scratch folder, through a root there whose template
// and definition file are links to the real ones, and only scene files
// whose bytes changed are renamed into place: an unchanged one keeps its
// file and its mtime.

#include <string>
#include <string_view>

#include "render/round.h"

namespace meridex {

/// Every occurrence of prefix removed from text: meridex's messages name
/// its files as the user knows them.
std::string without_prefix(std::string_view text, std::string_view prefix);

/// Runs meridex for the root with its messages passed on as if it had run
/// on the root itself, with the values table written to table. Returns the
/// folder the scene files are in, empty when meridex wrote them in place
/// (the root's template or definition file is missing: meridex says so).
/// Throws RenderFailure when it fails or a stop arrives.
std::string write_scenes(Round& run, const std::string& table);

/// After write_scenes, with run.frames sized: puts each new scene file from
/// folder in place where it differs from the one there, sets each frame's
/// scene_hash, and warns of scene files left over past the last frame as
/// meridex would have.
void place_scenes(Round& run, const std::string& folder);

}  // namespace meridex
