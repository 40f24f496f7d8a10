#pragma once
// The video, the GIF and the contact sheet, made only from a complete set of verified frames
// of one size, in frame order.

#include <functional>
#include <string>
#include <vector>

#include "render/round.h"

namespace meridex {

/// Runs a tool (argv) in folder and moves the file it made, made, over
/// target once check (if given) finds nothing wrong with it; throws
/// RenderFailure, with the tool's output shown, when it fails.
void make_file(Round& run, const char* tool, std::vector<std::string> argv, const std::string& folder,
               const std::string& made, const std::string& target, const std::function<std::string()>& check = {});

/// A hash of the recorded identities of the given frames' images, in
/// that order: what a file made from them depends on.
std::string frames_inputs(const Round& run, const std::vector<std::int64_t>& frames);

/// Makes ROOT.gif, ROOT.mp4 and ROOT_sheet.png as the options ask, each
/// only when its frames or settings changed since it was made; throws
/// RenderFailure with the reason when the set is not complete and uniform
/// or a tool fails.
void assemble(Round& run);

}  // namespace meridex
