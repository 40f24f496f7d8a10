#pragma once
// One round: everything from meridex to the assembly, once, made from the
// run's fixed setup, which it carries. What a round knows and changes is
// here, with the steps every part of it shares: messages, stops, waiting
// for a child, the record's current entries, the progress line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/line_map.h"
#include "render/child.h"
#include "render/made.h"
#include "render/povray_errors.h"
#include "render/record.h"
#include "render/scratch.h"
#include "render/run_state.h"

namespace meridex {

/// What tells a scene or include file's version apart: an edit, a file put
/// back, a rewrite all change it. mtime, not ctime: sending a frame to
/// another machine links its scene, which changes the ctime.
struct InputStamp {
  std::uint64_t inode = 0;
  std::int64_t bytes = 0, mtime_sec = 0, mtime_nsec = 0;
  bool operator==(const InputStamp&) const = default;
};

/// The stamps of files now, in order; a file that cannot be read has none
/// (all zero).
std::vector<InputStamp> stamps_of(const std::vector<std::string>& paths);

struct FrameState {
  std::string scene_hash;
  /// Of the povray options and the files the scene includes.
  std::string inputs_hash;
  /// A verified image is in place: kept from before or rendered now.
  bool done = false;
  /// -f: the image from before is still this frame's until it is replaced.
  bool kept = false;
  ImageSize size;
  /// For a frame to render: its scene file and the files it includes, and
  /// their stamps when they were hashed.
  std::vector<std::string> reads;
  std::vector<InputStamp> stamps;
};

struct Round : RenderRun {
  explicit Round(const RenderRun& run) : RenderRun(run) {}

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
  /// The files of the scene folder that the frames to render include.
  std::vector<std::string> scene_includes;
  /// Which template line each frame line came from, from meridex.
  LineMap line_map;
  std::int64_t rendered = 0;
  /// Preview images rendered in this round (--preview).
  std::int64_t previews = 0;
  std::unique_ptr<Record> record;
  /// What the video, GIF, sheet, plot and preview GIF were made from.
  std::unique_ptr<MadeStamps> made;
  /// Shared with the preview, which renders into the same folder.
  std::shared_ptr<Scratch> scratch;
  /// The files this round read besides the -i ones: the template, the
  /// definitions, number files, included files; for --watch.
  std::vector<std::string> inputs;
  /// What meridex said on standard error (its warnings), for the job page.
  std::vector<std::string> warnings;
  /// Made files left as they were: made before from the same inputs.
  std::vector<std::string> unchanged;
  /// Hashes frame k's scene and includes again from the files as they are
  /// now, with their stamps; empty where frames are not checked so.
  std::function<void(std::int64_t)> rehash;
  /// Called with each frame whose image was taken (the preview's GIF).
  std::function<void(std::int64_t)> on_image;
  /// A watched file changed while rendering: no new frame was started.
  bool interrupted = false;
  /// A later round of --watch: its one line replaces the round's lines.
  bool brief = false;
  /// What is going on, for the message of a stop: "meridex", "rendering", ...
  std::string step;
  /// Shown after the progress count: what holds the frames up, if known.
  std::string waiting_on;
  std::chrono::steady_clock::time_point last_progress{};
  bool progress_shown = false;
  /// The count of frames done that the progress line showed last.
  std::int64_t progress_done = -1;

  /// When the round began, for its summary line.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  /// What each frame is expected to cost, in seconds, from the record (0
  /// for every frame when no time is known): the weights of the estimate
  /// of the time left.
  std::vector<double> expected;
  /// When the engine's loop began, and the expected cost of the frames it
  /// has to render and of those whose attempts ended.
  std::chrono::steady_clock::time_point render_start{};
  double work_total = 0;
  double work_done = 0;
  /// Images copied from twins (counted in rendered too).
  std::int64_t copied = 0;
  /// The frame that took longest to render in this round, -1 for none.
  std::int64_t costliest = -1;
  double costliest_seconds = 0;
};

/// ROOT_k.pov, ROOT_k.png: the files of frame k.
std::string frame_file(const Round& round, std::int64_t k, const char* ending);
/// The folder of the preview's images and record: ROOT_preview, beside the
/// images.
std::string preview_folder(const Round& round);
/// The image of frame k: ROOT_k.png, or the preview's.
std::string image_file(const Round& round, std::int64_t k);

/// A name for path from a folder inside the scratch folder (for links).
std::string from_scratch_subfolder(const std::string& path);

/// Prints a line on standard output unless -q or a later --watch round;
/// throws when it cannot.
void say(const Round& round, const std::string& line);
/// Prints a line on standard output; throws when it cannot.
void print_line(const std::string& line);
/// Prints "meridex-render: message" on standard error.
void complain(const std::string& message);

/// Throws the stop for the first stopping signal if one has arrived.
void check_stop(Round& round);
/// Ends the round for a stopping signal: the message counts what is kept.
[[noreturn]] void stop_run(Round& round, int signal);

/// Ends children: SIGTERM to each group, up to a second for them to go,
/// SIGKILL to what is left; each that ended is reaped.
void end_children(RenderRun& run, const std::vector<Child*>& children);

/// Runs a child to its end and returns its wait status; a stop on the way
/// ends it and stops the round.
int run_to_end(Round& round, const ChildCall& call);

/// The record's entry for frame k while it still holds: the frame's scene
/// and inputs hashes as in round.frames, the size asked for (when known)
/// and the image file as recorded; otherwise null.
const RecordEntry* current_entry(const Round& round, std::int64_t k);

/// The frames that get a new image in this round: rendered and copied.
std::int64_t frames_to_do(const Round& round);

/// "0.4 s", "42 s", "3 min 05 s", "2 h 10 min".
std::string duration_text(double seconds);

/// The round's closing line: frames rendered, copied and failed, the time
/// since the round began and the costliest frame.
std::string summary_line(const Round& round);

/// The progress line: on a terminal, kept up to date on standard error;
/// elsewhere a line on standard output now and then.
void show_progress(Round& round, bool final_line);

}  // namespace meridex
