#pragma once
// A run: one command of meridex-render, and what it fixes for all its
// rounds: the options, the tools found, the signals, the root's name and
// povray's options. A round (round.h) is made from it; the preview's round
// from a copy of it with its own size and folder.

#include <string>
#include <vector>

#include "render/command_line.h"
#include "render/png_check.h"
#include "render/signals.h"
#include "render/tools.h"
#include "render/watch.h"

namespace meridex {

class JobPage;

struct RenderRun {
  RenderOptions options;
  Tools tools;
  SignalWatch* signals = nullptr;
  /// --watch: the files watched, told of changes while frames render.
  FileWatch* watch = nullptr;
  /// Whether povray's options were checked in this run (options_check.h);
  /// one flag for every round and the preview's.
  bool* povray_checked = nullptr;
  /// The job page, kept current by the rounds; none with --no-page and
  /// for the preview.
  JobPage* page = nullptr;
  /// The root's own name; the run works in the root's folder.
  std::string base;
  /// What the images' names start with, before "_k.png": the root's name,
  /// or the preview folder's for the preview.
  std::string image_stem;
  /// --images: the folder of the images, the record and the pictures, as
  /// seen from the root's folder; empty for the root's folder itself.
  std::string images;
  /// Shown before the progress count: empty, or "preview: ".
  std::string label;
  /// The options povray gets before +I and +O: the defaults, then the user's.
  std::vector<std::string> povray_options;
  /// Of povray_options and the -i files' contents.
  std::string options_hash;
  /// The size the options ask for, when they say it plainly.
  ImageSize wanted;
  bool size_known = true;
};

/// The root's name with ending in the folder of the images, the record
/// and the pictures: ROOT.gif, or DIR/ROOT.gif with --images.
std::string output_path(const RenderRun& run, const std::string& ending);

/// povray's options for the run: the defaults first, so that the user's
/// own win; with the size they ask for.
void set_povray_options(RenderRun& run);

/// How many renders at once on a machine of that many cores for -j's
/// value: all its cores, a number, or a share of its cores ("50%").
unsigned slots_for(const std::string& jobs, unsigned cores);

/// How many renders at once on this machine: -j, or one per core.
unsigned local_slots(const RenderOptions& options);

}  // namespace meridex
