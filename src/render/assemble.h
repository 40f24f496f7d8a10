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
/// inputs_check (if given) runs once the tool ended, first: it throws when
/// what the tool read is not what it should have been.
void make_file(Round& run, const char* tool, std::vector<std::string> argv, const std::string& folder,
               const std::string& made, const std::string& target, const std::function<std::string()>& check = {},
               const std::function<void()>& inputs_check = {});

/// A hash of the recorded identities of the given frames' images, in
/// that order: what a file made from them depends on.
std::string frames_inputs(const Round& run, const std::vector<std::int64_t>& frames);

/// Throws RenderFailure naming the first frame whose image is gone or is
/// not the file recorded for it (another image put in its place, edited).
void check_frame_images(const Round& run);

/// The --audio name made absolute (through its links when it is there),
/// to be called before the run changes folder.
std::string resolve_audio(const std::string& audio);

/// Throws RenderFailure, before anything is rendered, when ffmpeg cannot
/// read a sound track from the --audio file.
void check_audio(Round& run);

/// Makes ROOT.gif, ROOT.mp4, ROOT.mkv (--lossless) and ROOT_sheet.png as the options ask, each
/// only when its frames or settings changed since it was made; throws
/// RenderFailure with the reason when the set is not complete and uniform
/// or a tool fails.
void assemble(Round& run);

}  // namespace meridex
