#include "render/assemble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "base/file.h"
#include "render/failure.h"
#include "render/local_pool.h"
#include "render/sheet.h"

namespace meridex {

namespace {

// Runs a tool in the folder of numbered links and moves its output, made
// in the scratch folder, over the user's file once check (if given) finds
// nothing wrong with it.
void make(RenderRun& run, const char* tool, std::vector<std::string> argv, const std::string& made,
          const std::string& target, const std::function<std::string()>& check = {}) {
  const std::string log = run.scratch->at(std::string(tool) + ".log");
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  run.step = "making " + target;
  const int status = run_to_end(run, ChildCall{std::move(argv), run.scratch->at("frames"), out.get(), out.get()});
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
}

}  // namespace

void assemble(RenderRun& run) {
  if (!run.options.video && !run.options.gif && !run.options.sheet) return;
  const auto n = static_cast<std::int64_t>(run.frames.size());
  for (std::int64_t k = 0; k < n; ++k) {
    const FrameState& f = run.frames[static_cast<std::size_t>(k)];
    if (!f.done) fail("no video, GIF or contact sheet was made: " + frame_file(run, k, ".png") + " is not rendered");
    if (!(f.size == run.frames[0].size))
      fail("no video, GIF or contact sheet was made: the frames differ in size: " + frame_file(run, 0, ".png") + " is " +
           to_string(run.frames[0].size) + ", " + frame_file(run, k, ".png") + " is " + to_string(f.size));
  }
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
  const std::string fps = std::to_string(run.options.fps);
  if (run.options.video) {
    // H.264 in yuv420p needs even sides; a padded pixel row or column keeps
    // every rendered pixel.
    make(run, "ffmpeg",
         {run.tools.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-framerate", fps,
          "-start_number", "0", "-i", "%06d.png", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-movflags", "+faststart", "../video.mp4"},
         run.scratch->at("video.mp4"), run.base + ".mp4");
    say(run, run.base + ".mp4: " + count_of(n, "frame") + " at " + fps + " frames per second");
  }
  if (run.options.gif) {
    // -delay 1xN is one N-th of a second per frame. One palette for all
    // frames, computed from them (+remap), and each pixel its nearest colour
    // in it (+dither off): a frame quantized on its own with dithering has
    // specks in areas that are flat in its PNG.
    std::vector<std::string> argv{run.tools.convert, "-delay", "1x" + fps, "-loop", "0"};
    argv.insert(argv.end(), links.begin(), links.end());
    argv.insert(argv.end(), {"+dither", "+remap", "-layers", "Optimize", "../anim.gif"});
    make(run, "convert", std::move(argv), run.scratch->at("anim.gif"), run.base + ".gif");
    say(run, run.base + ".gif: " + count_of(n, "frame"));
  }
  if (run.options.sheet) {
    const SheetLayout layout = sheet_layout(n, run.frames[0].size);
    const std::string made = run.scratch->at("sheet.png");
    make(run, "montage", sheet_arguments(run.tools.montage, layout, "../sheet.png"), made,
         run.base + "_sheet.png", [&] { return check_sheet(made, layout); });
    say(run, run.base + "_sheet.png: " + describe_sheet(layout));
  }
}

}  // namespace meridex
