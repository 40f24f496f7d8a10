#include "render/preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "render/assemble.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/hash.h"
#include "render/local_pool.h"
#include "render/options_check.h"
#include "render/loop.h"
#include "render/order.h"

namespace meridex {

namespace {

// A quarter of each side, at least 1. A size that an ini file or a
// Name=value option sets is not known here: then 80x60, a quarter of the
// frames' own default.
ImageSize preview_size(const Round& run) {
  if (!run.size_known) return ImageSize{80, 60};
  return ImageSize{std::max<std::uint32_t>(1, (run.wanted.width + 2) / 4),
                   std::max<std::uint32_t>(1, (run.wanted.height + 2) / 4)};
}

// The preview GIF of the frames landed so far, each shown until the next
// landed one, so that it plays at the animation's speed however few
// frames it has.
class PreviewGif {
 public:
  PreviewGif(Round& run, Round& preview) : run_(run), preview_(preview) {}

  // Made again when it is not current and, while frames are still landing,
  // when making it took at most a fifth of the time since the last one.
  void update(bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - made_at_ < took_ * 4) return;
    std::vector<std::int64_t> landed;
    for (std::size_t k = 0; k < preview_.frames.size(); ++k)
      if (preview_.frames[k].done) landed.push_back(static_cast<std::int64_t>(k));
    if (landed.empty()) return;
    Sha256 sha;
    sha.add("preview 1 " + std::to_string(run_.options.fps) + " " + frames_inputs(preview_, landed));
    const std::string inputs = sha.hex(), target = output_path(run_, "_preview.gif");
    if (run_.made->current("preview", inputs, target)) {
      if (last && shown_ == 0) run_.unchanged.push_back(target);
      return;
    }
    make(landed, inputs, target);
    took_ = std::chrono::steady_clock::now() - now;
    made_at_ = std::chrono::steady_clock::now();
    shown_ = landed.size();
  }

  std::size_t shown() const { return shown_; }

 private:
  void make(const std::vector<std::int64_t>& landed, const std::string& inputs, const std::string& target) {
    const std::string folder = preview_.scratch->at("preview-frames");
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + folder + ": " + system_reason());
    const auto n = static_cast<std::int64_t>(preview_.frames.size());
    const std::string fps = std::to_string(run_.options.fps);
    std::vector<std::string> argv{run_.tools.convert, "-loop", "0"};
    for (std::size_t i = 0; i < landed.size(); ++i) {
      const std::int64_t k = landed[i];
      char name[32];
      std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(k));
      const std::string link = folder + "/" + name;
      if (::symlink(from_scratch_subfolder(image_file(preview_, k)).c_str(), link.c_str()) != 0 && errno != EEXIST)
        fail("cannot link " + image_file(preview_, k) + ": " + system_reason());
      const std::int64_t until = i + 1 < landed.size() ? landed[i + 1] : n;
      argv.insert(argv.end(), {"-delay", std::to_string(until - k) + "x" + fps, name});
    }
    argv.insert(argv.end(), {"+dither", "+remap", "-layers", "Optimize", "../preview.gif"});
    make_file(preview_, "convert", std::move(argv), folder, preview_.scratch->at("preview.gif"), target);
    run_.made->note("preview", inputs, target, preview_.scratch->at("made"));
  }

  Round& run_;
  Round& preview_;
  std::chrono::steady_clock::time_point made_at_{};
  std::chrono::steady_clock::duration took_{};
  std::size_t shown_ = 0;
};

}  // namespace

void render_preview(Round& run) {
  const std::string folder = preview_folder(run);
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot make " + folder + ": " + system_reason());
  refuse_link(folder);  // the images would be written where it leads
  // The preview's own setup: the run's, at its size, in its folder.
  RenderRun small = run;
  small.image_stem = folder + "/" + run.base;
  small.label = "preview: ";
  small.page = nullptr;
  // A small frame is mostly povray starting and waiting, not computing:
  // more at once than cores keep the cores busy.
  const unsigned slots = std::min(4 * local_slots(run.options), 4096U);
  const ImageSize size = preview_size(run);
  // Last, so that they win over the user's own.
  small.povray_options.insert(small.povray_options.end(),
                              {"-A", "+W" + std::to_string(size.width), "+H" + std::to_string(size.height)});
  small.wanted = size;
  small.size_known = true;
  // A preview frame is too small to gain from bands.
  small.options.no_bands = true;
  Round preview(small);
  preview.line_map = run.line_map;
  preview.scratch = run.scratch;
  preview.brief = run.brief;
  preview.record = std::make_unique<Record>(folder + "/" + run.base + ".rendered");
  preview.record->load();

  // A frame's preview is current when its scene, its inputs and the
  // preview's size are those its image was made from.
  const auto n = static_cast<std::int64_t>(run.frames.size());
  preview.frames.resize(run.frames.size());
  Sha256 sha;
  for (std::int64_t k = 0; k < n; ++k) {
    if (k % 256 == 0) check_stop(run);
    const FrameState& full = run.frames[static_cast<std::size_t>(k)];
    FrameState& frame = preview.frames[static_cast<std::size_t>(k)];
    frame.scene_hash = full.scene_hash;
    sha.add(full.inputs_hash + " preview -A " + to_string(size));
    frame.inputs_hash = sha.hex();
    frame.done = !run.options.force && current_entry(preview, k) != nullptr;
  }
  for (const std::int64_t k : coarse_to_fine(n))
    if (!preview.frames[static_cast<std::size_t>(k)].done && frame_chosen(run.options, k)) preview.todo.push_back(k);

  PreviewGif gif(run, preview);
  if (!preview.todo.empty()) {
    check_povray_options(run);
    say(run, "preview: rendering " + std::to_string(preview.todo.size()) + " of " + count_of(n, "frame") + " at " +
                 to_string(size) + ", coarse to fine");
    preview.on_image = [&gif](std::int64_t) { gif.update(false); };
    try {
      const std::unique_ptr<Engine> pool = local_pool(preview, slots);
      render_frames(preview, *pool);
    } catch (const RenderFailure& failure) {
      // A stop counts the full frames, as it would a moment later, and the
      // previews kept.
      if (failure.status <= 128) throw;
      run.step = "rendering the preview";
      try {
        stop_run(run, failure.status - 128);
      } catch (RenderFailure& stop) {
        const auto kept = std::count_if(preview.frames.begin(), preview.frames.end(),
                                        [](const FrameState& f) { return f.done; });
        stop.message += "; " + std::to_string(kept) + " of " + count_of(n, "preview") + " are kept in " + folder;
        throw;
      }
    }
    run.interrupted = preview.interrupted;
    run.previews = preview.rendered;
    if (preview.rendered > 0 || preview.record->stale_lines() > 0)
      preview.record->compact(preview.scratch->at("preview-record"));
  }
  gif.update(true);
  if (gif.shown() > 0)
    say(run, output_path(run, "_preview.gif") + ": " +
                 (static_cast<std::int64_t>(gif.shown()) == n ? count_of(n, "frame")
                                                              : std::to_string(gif.shown()) + " of " + count_of(n, "frame")));
  if (!preview.failed.empty())
    complain("the preview of " + count_of(static_cast<long long>(preview.failed.size()), "frame") +
             " did not render; the full frames are rendered all the same");
}

}  // namespace meridex
