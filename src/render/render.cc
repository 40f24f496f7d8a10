#include "render/render.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "definitions/number_files.h"
#include "driver/paths.h"
#include "render/assemble.h"
#include "render/clean.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/fresh_scenes.h"
#include "render/hash.h"
#include "render/local_pool.h"
#include "render/options_check.h"
#include "render/loop.h"
#include "render/lock.h"
#include "render/order.h"
#include "render/page.h"
#include "render/page_feed.h"
#include "render/plot.h"
#include "render/preview.h"
#include "render/remote.h"
#include "render/scene_includes.h"
#include "render/slurm.h"
#include "render/stale.h"
#include "render/twins.h"

namespace meridex {

namespace {

[[noreturn]] void wrong(const std::string& problem) { throw RenderFailure{2, problem}; }

// Each -i path must name something below the scene folder, also after its
// symbolic links are followed.
void check_includes(const RenderRun& run) {
  char here[PATH_MAX];
  if (::realpath(".", here) == nullptr) fail("cannot resolve the scene folder: " + system_reason());
  const std::string folder = std::string(here) == "/" ? "/" : std::string(here) + "/";
  for (const std::string& path : run.options.includes) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr)
      fail("-i " + path + ": no such file or folder in the folder of the scene files (" + system_reason() + ")");
    if (!std::string(real).starts_with(folder))
      wrong("-i " + path + ": name something inside the folder of the scene files; through a symbolic link it "
            "leads to " + real);
  }
}

// The sound track must not be a video the run makes: it would change with
// every run and so make the videos again each time.
void check_audio_not_made(const RenderRun& run) {
  struct stat audio {};
  if (run.options.audio.empty() || ::stat(run.options.audio.c_str(), &audio) != 0) return;
  for (const char* ending : {".mp4", ".mkv"}) {
    const std::string video = output_path(run, ending);
    struct stat made {};
    if (::stat(video.c_str(), &made) == 0 && made.st_dev == audio.st_dev && made.st_ino == audio.st_ino)
      wrong("--audio " + run.options.audio + " is " + video +
            ", a video this run makes: name another file for the sound track; nothing was done");
  }
}

// Every file below an -i path, following links, each folder once.
void list_files(const std::string& path, std::set<std::pair<dev_t, ino_t>>& seen, std::vector<std::string>& out) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail("cannot read " + path + " (named with -i): " + system_reason());
  if (!S_ISDIR(info.st_mode)) {
    out.push_back(path);
    return;
  }
  if (!seen.insert({info.st_dev, info.st_ino}).second) return;
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  if (error) fail("cannot read " + path + ": " + error.message());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) list_files(path + "/" + name, seen, out);
}

// What besides its scene goes into a frame's image: the povray options and
// the contents of the files named with -i.
void hash_options(Round& round) {
  Sha256 sha;
  for (const std::string& option : round.povray_options) sha.add(option + "\n");
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> files;
  for (const std::string& path : round.options.includes) list_files(path, seen, files);
  std::sort(files.begin(), files.end());
  Sha256 file_sha;
  for (const std::string& file : files) {
    sha.add(file);
    sha.add(std::string_view("\0", 1));
    sha.add(hash_file(file_sha, file) + "\n");
  }
  round.options_hash = sha.hex();
}

// The scene folder as IncludeTracker wants it.
std::string scene_folder() {
  char here[PATH_MAX];
  if (::realpath(".", here) == nullptr) fail("cannot resolve the scene folder: " + system_reason());
  return std::string(here) == "/" ? "/" : std::string(here) + "/";
}

// Hashes frame k's inputs (its scene too unless hashed already) and notes
// what it reads with their stamps; the files it reaches are added to
// reached.
void hash_frame(Round& round, IncludeTracker& includes, std::int64_t k, std::set<std::string>& reached) {
  const std::string scene = frame_file(round, k, ".pov");
  FrameState& frame = round.frames[static_cast<std::size_t>(k)];
  std::string text;
  if (!read_file(scene, text)) fail("cannot read " + scene + ": " + system_reason());
  if (frame.scene_hash.empty()) {
    Sha256 sha;
    sha.add(text);
    frame.scene_hash = sha.hex();
  }
  std::set<std::string> mine;
  frame.inputs_hash = includes.inputs_hash(round.options_hash, text, mine);
  reached.insert(mine.begin(), mine.end());
  frame.reads.assign({scene});
  frame.reads.insert(frame.reads.end(), mine.begin(), mine.end());
  frame.stamps = stamps_of(frame.reads);
}

// Which frames must be rendered: a frame is kept when the record has its
// scene, options and included files and its image is still the file recorded.
void plan(Round& round) {
  const auto warn = [&round](const std::string& warning) {
    if (!round.options.quiet) complain(warning);
  };
  IncludeTracker includes(scene_folder(), warn);
  std::set<std::string> sent, included;
  const auto n = static_cast<std::int64_t>(round.frames.size());
  for (std::int64_t k = 0; k < n; ++k) {
    if (k % 256 == 0) check_stop(round);
    FrameState& frame = round.frames[static_cast<std::size_t>(k)];
    std::set<std::string> reached;
    // The scene is hashed already when it was put in place, unless meridex
    // wrote it straight there.
    hash_frame(round, includes, k, reached);
    included.insert(reached.begin(), reached.end());
    const RecordEntry* current = current_entry(round, k);
    // --frames: a frame not asked for is left as it is, current or not.
    const bool chosen = frame_chosen(round.options, k);
    if (current != nullptr && (!round.options.force || !chosen)) {
      frame.done = true;
      frame.size = current->size;
    } else if (chosen) {
      frame.kept = current != nullptr;
      round.todo.push_back(k);
      sent.insert(reached.begin(), reached.end());
    }
  }
  // A frame whose files changed while it waited or rendered is hashed
  // again from what is there then, with a tracker that knows nothing yet.
  round.rehash = [&round, warn](std::int64_t k) {
    IncludeTracker fresh(scene_folder(), warn);
    std::set<std::string> reached;
    round.frames[static_cast<std::size_t>(k)].scene_hash.clear();
    hash_frame(round, fresh, k, reached);
  };
  // The last time of a frame is a fair estimate even when its scene changed.
  std::vector<double> seconds(static_cast<std::size_t>(n), -1);
  for (const auto& [k, entry] : round.record->entries())
    if (k < n) seconds[static_cast<std::size_t>(k)] = entry.seconds;
  round.todo = costliest_first(round.todo, seconds);
  round.expected = expected_seconds(seconds);
  round.scene_includes.assign(sent.begin(), sent.end());
  round.inputs.insert(round.inputs.end(), included.begin(), included.end());
  round.inputs.insert(round.inputs.end(), includes.absent().begin(), includes.absent().end());
}

// The folder of --images, made if missing: a folder of its own, not a
// link to one, and not one of the -i inputs (its images would go over them).
std::string images_folder(const RenderRun& run, std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  // The folders made here, to be removed again when the folder is refused.
  std::vector<std::string> made;
  const auto refuse = [&](const std::string& problem) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
    wrong("--images " + run.options.images + problem);
  };
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t slash = path.find('/', at + 1);
    const std::string folder = path.substr(0, slash);
    at = slash;
    if (folder.empty() || folder.ends_with('/')) continue;
    if (::mkdir(folder.c_str(), 0777) == 0) {
      made.push_back(folder);
    } else if (errno != EEXIST) {
      fail("--images " + run.options.images + ": cannot make " + folder + ": " + system_reason());
    }
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) fail("--images " + run.options.images + ": " + system_reason());
  if (S_ISLNK(info.st_mode)) refuse(" is a symbolic link: name the folder itself");
  if (!S_ISDIR(info.st_mode)) refuse(" is not a folder");
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) fail("--images " + run.options.images + ": " + system_reason());
  for (const std::string& input : run.options.includes) {
    char input_real[PATH_MAX];
    if (::realpath(input.c_str(), input_real) == nullptr) continue;
    const std::string inside = std::string(input_real) + "/";
    if (std::string(real) == input_real || std::string(real).starts_with(inside))
      refuse(" is inside " + input + ", named with -i as an input");
  }
  return path;
}

// Renders the frames of the round that changed, with the engine the
// options choose.
void render_changed(Round& round) {
  const auto n = static_cast<std::int64_t>(round.frames.size());
  const std::int64_t todo = frames_to_do(round);
  if (todo == 0) {
    // With --frames, the frames it selects are those the run looked at.
    std::int64_t chosen = 0;
    for (std::int64_t k = 0; k < n; ++k) chosen += frame_chosen(round.options, k) ? 1 : 0;
    const std::string of_selection =
        round.options.frames.empty() ? "" : " of --frames " + round.options.frames_text;
    say(round, chosen == 1 ? "nothing to render: the 1 frame" + of_selection + " is unchanged since its last render"
                           : "nothing to render: all " + count_of(chosen, "frame") + of_selection +
                                 " are unchanged since their last render");
    return;
  }
  if (!round.todo.empty()) check_povray_options(round);
  const std::int64_t copies = todo - static_cast<std::int64_t>(round.todo.size());
  say(round, "rendering " + std::to_string(todo) + " of " + count_of(n, "frame") +
               (copies > 0 ? " (" + std::to_string(copies) + " copied from identical frames)" : ""));
  round.step = "rendering";
  copy_from_done_frames(round);
  if (round.todo.empty()) {
    // Only copies: nothing for an engine to do.
  } else {
    std::unique_ptr<Engine> engine = round.options.slurm                  ? slurm_engine(round)
                                     : uses_other_machines(round.options) ? remote_engine(round)
                                                                        : local_pool(round, local_slots(round.options));
    if (engine) render_frames(round, *engine);
  }
  round.step.clear();
}

// "a.var", "a.var and b.dat", "a.var, b.dat and c.inc"; past six names,
// the first five "and 4 more files".
std::string name_files(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  const std::size_t shown = names.size() <= 6 ? names.size() : 5;
  std::string text = names[0];
  for (std::size_t i = 1; i < shown; ++i) text += (i + 1 == shown && shown == names.size() ? " and " : ", ") + names[i];
  if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more files";
  return text;
}

// The plot of a run whose frames did not all render: a failure of its own
// is told without hiding the run's. Returns its panels.
int plot_anyway(Round& round, const std::string& table) {
  try {
    return plot_values(round, table);
  } catch (const RenderFailure& failure) {
    if (failure.status != 1) throw;
    complain(failure.message);
    return 0;
  }
}

// The job page's status at the end of a round, when there is a page.
void close_page_of(Round& round, int plot_panels) {
  if (round.page != nullptr) close_page(round, plot_panels);
}

// The steps of a round, from meridex to the assembly.
void round_steps(Round& round) {
  RenderOptions& o = round.options;
  round.scratch = std::make_shared<Scratch>();
  round.record = std::make_unique<Record>(output_path(round, ".rendered"));
  round.made = std::make_unique<MadeStamps>(output_path(round, ".made"));
  check_audio(round);

  const std::string table = round.base + "_values.csv";
  // --watch: each file read is watched as soon as it is known.
  const timespec since = FileWatch::now();
  const std::string scenes = write_scenes(round, table);
  if (round.watch != nullptr) round.watch->add_read(round.inputs, since);
  check_stop(round);
  round.step.clear();
  const std::int64_t n = count_frames(table);
  if (n < 1) fail("meridex wrote no frames for " + o.root);
  if (!o.frames.empty() &&
      std::all_of(o.frames.begin(), o.frames.end(), [n](const auto& range) { return range.first >= n; }))
    fail("--frames " + o.frames_text + " names no frame of " + o.root + ", whose frames are 0 to " +
         std::to_string(n - 1) + "; nothing was rendered");
  round.frames.resize(static_cast<std::size_t>(n));
  place_scenes(round, scenes);
  say(round, round.base + ": " + count_of(n, "frame"));

  hash_options(round);
  round.record->load();
  round.made->load();
  if (o.clean) clean_past_last(round);
  plan(round);
  if (round.watch != nullptr) round.watch->add_read(round.inputs, since);
  pair_twins(round);
  if (round.page != nullptr) open_page(round);
  if (o.preview) render_preview(round);
  if (!round.interrupted) render_changed(round);

  if (round.rendered > 0 || round.record->stale_lines() > 0) round.record->compact(round.scratch->at("record"));
  // A change under --watch: the frames that finished are kept, the rest
  // is the next round's.
  if (round.interrupted) {
    close_page_of(round, -1);
    return;
  }
  if (!round.failed.empty()) {
    // The plot needs no render, so a failed render still leaves it.
    close_page_of(round, o.plot ? plot_anyway(round, table) : 0);
    std::sort(round.failed.begin(), round.failed.end());
    std::vector<std::int64_t> frames;
    for (const auto& failed : round.failed) frames.push_back(failed.first);
    std::string which = frame_ranges(frames);
    if (which.size() > 200) which = which.substr(0, which.rfind(", ", 200)) + ", ...";
    // Each report was shown once, for its first frame; here is which frames
    // each one hit.
    if (round.failed.size() > 1)
      for (const std::string& line : round.failure_groups.summary()) complain(line);
    fail(std::to_string(round.failed.size()) + " of " + count_of(frames_to_do(round), "frame") +
         " did not render (" + (round.failed.size() == 1 ? "frame " : "frames ") + which +
         "); no video, GIF or contact sheet was made; the images that did render are kept and recorded, so the next run "
         "renders only what is missing");
  }
  // --frames: the video, GIF and sheet are of a complete set only.
  std::vector<std::int64_t> missing;
  for (std::int64_t k = 0; k < n; ++k)
    if (!round.frames[static_cast<std::size_t>(k)].done) missing.push_back(k);
  if (!missing.empty() && !o.frames.empty() && (o.gif || o.video || o.sheet)) {
    std::string which = frame_ranges(missing);
    if (which.size() > 200) which = which.substr(0, which.rfind(", ", 200)) + ", ...";
    // Those there are left as they were; those not there are not made.
    std::vector<std::string> left;
    std::vector<std::string> not_made;
    for (const auto& [wanted, ending] : {std::pair{o.gif, ".gif"}, {o.video, ".mp4"}, {o.sheet, "_sheet.png"}}) {
      if (!wanted) continue;
      const std::string path = output_path(round, ending);
      struct stat info {};
      (::lstat(path.c_str(), &info) == 0 ? left : not_made).push_back(path);
    }
    std::string what;
    if (!left.empty())
      what = name_files(left) + (left.size() == 1 ? " is left as it was" : " are left as they were");
    if (!not_made.empty())
      what += (what.empty() ? "" : "; ") + name_files(not_made) + (not_made.size() == 1 ? " is" : " are") + " not made";
    say(round, what + ": " + (missing.size() == 1 ? "frame " : "frames ") + which +
                   (missing.size() == 1 ? " is" : " are") + " not rendered (--frames " + o.frames_text + ")");
  } else {
    // The GIF, the quick look, comes before the plot.
    try {
      assemble(round);
    } catch (const RenderFailure& failure) {
      if (failure.status == 1) close_page_of(round, o.plot ? plot_anyway(round, table) : 0);
      throw;
    }
  }
  close_page_of(round, o.plot ? plot_values(round, table) : 0);
  if (!round.unchanged.empty())
    say(round, name_files(round.unchanged) + (round.unchanged.size() == 1 ? " is" : " are") + " up to date");
}

// A round: everything from meridex to the assembly, once; --watch makes
// one more on each change. It ends with its summary line, also when it
// failed after frames were attempted; a stop says what is kept instead. A
// page does not go on saying "rendering" after a failure or a stop cut the
// round short; the page's own failure then is told, the round's is the one
// that ends it.
void do_round(Round& round) {
  try {
    round_steps(round);
  } catch (const RenderFailure& failure) {
    if (round.page != nullptr && round.page->status.running) {
      try {
        close_page(round, -1);
      } catch (const RenderFailure& page_failure) {
        complain(page_failure.message);
      }
    }
    // Only a round that rendered, copied or failed frames has a summary
    // worth a line; a failure before any (the options, the record, the
    // tools) is told alone.
    if (failure.status < 128 && (round.rendered > 0 || !round.failed.empty())) say(round, summary_line(round));
    throw;
  }
  say(round, summary_line(round));
}

// --watch: a round, then one more after each change to a file the frames
// depend on, until a stop. A failed round was told; the next change may
// mend it. One line per round after the first.
void watch_rounds(RenderRun& run) {
  FileWatch files;
  // Watched before the first round reads them, so that an edit while it
  // runs starts the next one; each round leaves the watch armed for the next.
  files.add(run.base + ".pov");
  files.add(run.base + ".var");
  for (const std::string& path : run.options.includes) files.add(path);
  run.watch = &files;
  std::vector<std::string> changed;
  for (bool first = true;; first = false) {
    // A round starts from nothing but the run's setup.
    Round round(run);
    round.brief = !first;
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    try {
      do_round(round);
    } catch (const RenderFailure& failure) {
      if (failure.status > 128) throw;
      if (!failure.message.empty()) complain(failure.message);
      failed = true;
    }
    // What a good round read is what the next one watches; a failed one may
    // not have got as far as reading them all.
    std::vector<std::string> inputs{run.base + ".pov", run.base + ".var"};
    inputs.insert(inputs.end(), run.options.includes.begin(), run.options.includes.end());
    inputs.insert(inputs.end(), round.inputs.begin(), round.inputs.end());
    if (failed) {
      for (const std::string& path : inputs) files.add(path);
      // meridex failed, perhaps for a number file not there yet: each one
      // the definitions name is watched for, there or still to be made.
      std::string definitions;
      if (round.frames.empty() && read_file(run.base + ".var", definitions))
        for (const std::string& path : number_files_named(definitions)) files.add(path);
    } else {
      files.watch_only(inputs);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f s", seconds);
    const auto n = static_cast<long long>(round.frames.size());
    std::string line;
    if (failed) {
      line = "failed after " + std::string(took) + " (see above); waiting for the next change";
    } else {
      line = (round.previews > 0 ? count_of(round.previews, "preview") + " and " : "") + std::to_string(round.rendered) +
             " of " + count_of(n, "frame") + " rendered in " + took;
      if (round.interrupted) {
        files.poll();
        line += "; " + name_files(files.pending()) + " changed meanwhile: starting again";
      }
    }
    if (!run.options.quiet) {
      if (first) {
        print_line("watching " + name_files(files.paths()) + " for changes; Ctrl-C ends the watch");
        if (round.interrupted) print_line(line);
      } else {
        print_line(name_files(changed) + " changed: " + line);
      }
    }
    round.scratch.reset();
    if (!round.interrupted) {
      round.step = failed ? "watching for changes after a failed run" : "watching for changes";
      if (!files.wait(*run.signals)) stop_run(round, run.signals->stop_signal());
    }
    changed = files.take();
    // -f is the first round's only.
    run.options.force = false;
  }
}

// A run: the tools, the root's folder, its lock, then its rounds.
int run_command(RenderRun& run) {
  RenderOptions& o = run.options;
  // What is left of the root after its folder is its name.
  const std::string folder = parent_of(o.root);
  // --images is named from where the command runs, the root's folder is
  // where it works.
  std::string images = o.images;
  if (!images.empty() && !images.starts_with('/') && folder != ".") {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) fail("cannot resolve the current folder: " + system_reason());
    images = std::string(here) + "/" + images;
  }
  run.base = name_of(o.root);
  run.tools = find_tools(o, *run.signals);
  o.audio = resolve_audio(o.audio);
  // meridex, povray and the assembly all work in the root's folder, so that
  // relative names in R.var and in the scenes mean the same from anywhere.
  if (::chdir(folder.c_str()) != 0)
    fail("cannot change to the folder of the scene files: " + folder + ": " + system_reason());
  // No lock file, nor anything else, for a root that is not there.
  if (::access((run.base + ".pov").c_str(), R_OK) != 0)
    fail("cannot read the template " + o.root + ".pov: " + system_reason() + "; nothing was done" +
         (o.root.ends_with(".pov") || o.root.ends_with(".var")
              ? "; give the root without its ending, e.g. " + o.root.substr(0, o.root.size() - 4)
              : ""));
  check_includes(run);
  if (!o.images.empty()) run.images = images_folder(run, images);
  check_audio_not_made(run);
  set_povray_options(run);
  RootLock lock(run.base + ".rendered.lock", o.root);
  bool povray_checked = false;
  run.povray_checked = &povray_checked;
  remove_stale(run);
  std::optional<JobPage> page;
  if (o.page) {
    page.emplace(output_path(run, ""));
    run.page = &*page;
  }
  if (o.watch) {
    watch_rounds(run);
  } else {
    Round round(run);
    do_round(round);
  }
  return 0;
}

}  // namespace

int render_main(int argc, const char* const* argv) {
  RenderRun state;
  std::string problem;
  switch (parse_render_command_line(argc, argv, state.options, problem)) {
    case RenderCommand::HELP:
      std::fputs(RENDER_HELP, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case RenderCommand::VERSION:
      std::printf("meridex-render %s\n", MERIDEX_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case RenderCommand::WRONG:
      std::fprintf(stderr, "meridex-render: %s\n%s\nTry 'meridex-render --help' for more information.\n",
                   problem.c_str(), RENDER_USAGE);
      return 2;
    case RenderCommand::RUN:
      break;
  }
  try {
    SignalWatch signals;
    state.signals = &signals;
    // Children and the scratch folder are gone before the message (the
    // round that held them is), so that a stop has ended everything it
    // reports on.
    return run_command(state);
  } catch (const RenderFailure& failure) {
    if (!failure.message.empty()) complain(failure.message);
    if (failure.status == 2)
      std::fprintf(stderr, "%s\nTry 'meridex-render --help' for more information.\n", RENDER_USAGE);
    return failure.status;
  } catch (const std::bad_alloc&) {
    complain("out of memory");
    return 1;
  }
}

}  // namespace meridex
