#include "render/assemble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <tuple>

#include "base/file.h"
#include "render/failure.h"
#include "render/hash.h"
#include "render/files.h"
#include "render/sheet.h"

namespace meridex {

void make_file(Round& run, const char* tool, std::vector<std::string> argv, const std::string& folder,
               const std::string& made, const std::string& target, const std::function<std::string()>& check) {
  const std::string log = run.scratch->at(std::string(tool) + ".log");
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  run.step = "making " + target;
  const int status = run_to_end(run, ChildCall{std::move(argv), folder, out.get(), out.get()});
  struct stat info {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ::stat(made.c_str(), &info) != 0 || info.st_size == 0) {
    std::fputs(read_small_file(log).c_str(), stderr);
    fail(std::string(tool) + " could not make " + target + " (" + describe_status(status) + ")");
  }
  if (check) {
    const std::string problem = check();
    if (!problem.empty()) fail(std::string(tool) + " made a wrong " + target + ": " + problem);
  }
  if (::rename(made.c_str(), target.c_str()) != 0) fail("cannot write " + target + ": " + system_reason());
  run.step.clear();
}


std::string frames_inputs(const Round& run, const std::vector<std::int64_t>& frames) {
  Sha256 sha;
  for (const std::int64_t k : frames) {
    const auto found = run.record->entries().find(k);
    if (found == run.record->entries().end()) continue;
    const RecordEntry& e = found->second;
    sha.add(std::to_string(k) + " " + format_identity(e.image) + " " + to_string(e.size) + " " + e.scene_hash + " " +
            e.options_hash + "\n");
  }
  return sha.hex();
}

void assemble(Round& run) {
  if (!run.options.video && !run.options.gif && !run.options.sheet) return;
  const auto n = static_cast<std::int64_t>(run.frames.size());
  for (std::int64_t k = 0; k < n; ++k) {
    const FrameState& f = run.frames[static_cast<std::size_t>(k)];
    if (!f.done) fail("no video, GIF or contact sheet was made: " + frame_file(run, k, ".png") + " is not rendered");
    if (!(f.size == run.frames[0].size))
      fail("no video, GIF or contact sheet was made: the frames differ in size: " + frame_file(run, 0, ".png") + " is " +
           to_string(run.frames[0].size) + ", " + frame_file(run, k, ".png") + " is " + to_string(f.size));
  }
  // Each is made again only when what goes into it changed, or when the
  // file is not the one made last.
  std::vector<std::int64_t> all(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) all[static_cast<std::size_t>(k)] = k;
  // The sheet is of the frames alone; the GIF and the video are of the
  // frames at a rate.
  const std::string frames = frames_inputs(run, all);
  const std::string fps = std::to_string(run.options.fps);
  Sha256 sha;
  sha.add(fps + " " + frames);
  const std::string timed = sha.hex();
  const std::string gif = run.base + ".gif", video = run.base + ".mp4", sheet = run.base + "_sheet.png";
  const bool make_gif = run.options.gif && !run.made->current("gif", timed, gif);
  const bool make_video = run.options.video && !run.made->current("video", timed, video);
  const bool make_sheet = run.options.sheet && !run.made->current("sheet", frames, sheet);
  for (const auto& [asked, made, name] : {std::tuple{run.options.gif, make_gif, gif},
                                          std::tuple{run.options.video, make_video, video},
                                          std::tuple{run.options.sheet, make_sheet, sheet}})
    if (asked && !made) run.unchanged.push_back(name);
  if (!make_gif && !make_video && !make_sheet) return;

  // The tools take the frames through numbered links, in frame order, and
  // never see the real names.
  const std::string folder = run.scratch->at("frames");
  if (::mkdir(folder.c_str(), 0700) != 0) fail("cannot make " + folder + ": " + system_reason());
  std::vector<std::string> links;
  for (std::int64_t k = 0; k < n; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(k));
    links.emplace_back(name);
    const std::string target = "../../" + frame_file(run, k, ".png");
    if (::symlink(target.c_str(), (folder + "/" + name).c_str()) != 0)
      fail("cannot link " + frame_file(run, k, ".png") + ": " + system_reason());
  }
  // The GIF first: it is the quick look at the motion.
  if (make_gif) {
    // -delay 1xN is one N-th of a second per frame. One palette for all
    // frames, computed from them (+remap), and each pixel its nearest colour
    // in it (+dither off): a frame quantized on its own with dithering has
    // specks in areas that are flat in its PNG.
    std::vector<std::string> argv{run.tools.convert, "-delay", "1x" + fps, "-loop", "0"};
    argv.insert(argv.end(), links.begin(), links.end());
    argv.insert(argv.end(), {"+dither", "+remap", "-layers", "Optimize", "../anim.gif"});
    make_file(run, "convert", std::move(argv), folder, run.scratch->at("anim.gif"), gif);
    run.made->note("gif", timed, gif, run.scratch->at("made"));
    say(run, gif + ": " + count_of(n, "frame"));
  }
  if (make_video) {
    // H.264 in yuv420p needs even sides; a padded pixel row or column keeps
    // every rendered pixel.
    make_file(run, "ffmpeg",
              {run.tools.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-framerate", fps,
               "-start_number", "0", "-i", "%06d.png", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", "-movflags", "+faststart", "../video.mp4"},
              folder, run.scratch->at("video.mp4"), video);
    run.made->note("video", timed, video, run.scratch->at("made"));
    say(run, video + ": " + count_of(n, "frame") + " at " + fps + " frames per second");
  }
  if (make_sheet) {
    const SheetLayout layout = sheet_layout(n, run.frames[0].size);
    const std::string made = run.scratch->at("sheet.png");
    make_file(run, "montage", sheet_arguments(run.tools.montage, layout, "../sheet.png"), folder, made, sheet,
              [&] { return check_sheet(made, layout); });
    run.made->note("sheet", frames, sheet, run.scratch->at("made"));
    say(run, sheet + ": " + describe_sheet(layout));
  }
}

}  // namespace meridex
