#pragma once
// Everything one render run knows and changes, passed by reference to each
// step, and the steps every engine shares: waiting for a child while
// watching for a stop, taking a finished image, reporting a frame.

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/line_map.h"
#include "render/child.h"
#include "render/command_line.h"
#include "render/made.h"
#include "render/png_check.h"
#include "render/povray_errors.h"
#include "render/record.h"
#include "render/scratch.h"
#include "render/signals.h"
#include "render/tools.h"
#include "render/watch.h"

namespace meridex {

struct FrameState {
  std::string scene_hash;
  /// Of the povray options and the files the scene includes.
  std::string inputs_hash;
  /// A verified image is in place: kept from before or rendered now.
  bool done = false;
  /// -f: the image from before is still this frame's until it is replaced.
  bool kept = false;
  ImageSize size;
};

struct RenderRun {
  RenderOptions options;
  Tools tools;
  SignalWatch* signals = nullptr;
  /// The root's own name; the run works in the root's folder.
  std::string base;
  /// What the images' names start with, before "_k.png": the root's name,
  /// or the preview folder's for the preview.
  std::string image_stem;
  /// Shown before the progress count: empty, or "preview: ".
  std::string label;
  /// The options povray gets before +I and +O: the defaults, then the user's.
  std::vector<std::string> povray_options;
  std::string options_hash;
  /// The files of the scene folder that the frames to render include.
  std::vector<std::string> scene_includes;
  /// The size the options ask for, when they say it plainly.
  ImageSize wanted;
  bool size_known = true;
  std::vector<FrameState> frames;
  /// Frames to render, in the order to start them.
  std::vector<std::int64_t> todo;
  /// Frames that get a copy of the image of a frame with the same scene
  /// (its twins), by that frame.
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> twins;
  /// Frames that did not render, with the reason.
  std::vector<std::pair<std::int64_t, std::string>> failed;
  /// The failed frames by povray's report, each report shown once.
  FailureGroups failure_groups;
  /// Which template line each frame line came from, from meridex.
  LineMap line_map;
  std::int64_t rendered = 0;
  /// Preview images rendered in this run (--preview).
  std::int64_t previews = 0;
  std::unique_ptr<Record> record;
  /// What the video, GIF, sheet, plot and preview GIF were made from.
  std::unique_ptr<MadeStamps> made;
  /// Shared with the preview, which renders into the same folder.
  std::shared_ptr<Scratch> scratch;
  /// --watch: the files watched, told of changes while frames render.
  FileWatch* watch = nullptr;
  /// The files this run read besides the -i ones: the template, the
  /// definitions, number files, included files; for --watch.
  std::vector<std::string> inputs;
  /// Made files left as they were: made before from the same inputs.
  std::vector<std::string> unchanged;
  /// Called with each frame whose image was taken (the preview's GIF).
  std::function<void(std::int64_t)> on_image;
  /// A watched file changed while rendering: no new frame was started.
  bool interrupted = false;
  /// A later cycle of --watch: its one line replaces the run's lines.
  bool brief = false;
  /// What is going on, for the message of a stop: "meridex", "rendering", ...
  std::string step;
  std::chrono::steady_clock::time_point last_progress{};
  bool progress_shown = false;
};

/// ROOT_k.pov, ROOT_k.png: the files of frame k.
std::string frame_file(const RenderRun& run, std::int64_t k, const char* ending);
/// The image of frame k: ROOT_k.png, or the preview's.
std::string image_file(const RenderRun& run, std::int64_t k);

/// Prints a line on standard output unless -q or a later --watch cycle;
/// throws when it cannot.
void say(const RenderRun& run, const std::string& line);
/// Prints a line on standard output; throws when it cannot.
void print_line(const std::string& line);
/// Prints "meridex-render: message" on standard error.
void complain(const std::string& message);

/// Throws the stop for the first stopping signal if one has arrived.
void check_stop(RenderRun& run);
/// Ends the run for a stopping signal: the message counts what is kept.
[[noreturn]] void stop_run(RenderRun& run, int signal);

/// Ends children: SIGTERM to each group, up to a few seconds for them to
/// go, SIGKILL to what is left; each that ended is reaped.
void end_children(RenderRun& run, const std::vector<Child*>& children);

/// Runs a child to its end and returns its wait status; a stop on the way
/// ends it and stops the run.
int run_to_end(RenderRun& run, const ChildCall& call);

/// The record's entry for frame k while it still holds: the frame's scene
/// and inputs hashes as in run.frames, the size asked for (when known) and
/// the image file as recorded; otherwise null.
const RecordEntry* current_entry(const RenderRun& run, std::int64_t k);

/// Takes the image povray wrote to temporary for frame k: decoded whole at
/// the size asked for, renamed over ROOT_k.png and recorded. False, with
/// the problem, when it is not good; the temporary is removed then.
bool accept_image(RenderRun& run, std::int64_t k, const std::string& temporary, double seconds,
                  const std::string& login, std::string& problem);

/// Names a frame that did not render, with povray's lines about it from
/// its output, its places given as template lines; a frame whose report is
/// that of an earlier one is only counted, for the summary at the end.
void report_failed(RenderRun& run, std::int64_t k, const std::string& reason, const std::string& output);

/// The progress line: on a terminal, kept up to date on standard error;
/// elsewhere a line on standard output now and then.
void show_progress(RenderRun& run, bool final_line);

/// How many renders at once on this machine: -j, or one per core.
unsigned local_slots(const RenderOptions& options);

}  // namespace meridex
