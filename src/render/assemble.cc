#include "render/assemble.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
               const std::string& made, const std::string& target, const std::function<std::string()>& check,
               const std::function<void()>& inputs_check) {
  const std::string log = run.scratch->at(std::string(tool) + ".log");
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  run.step = "making " + target;
  const int status = run_to_end(run, ChildCall{std::move(argv), folder, out.get(), out.get()});
  // An input gone or changed under the tool is the reason, not what the
  // tool said about it.
  if (inputs_check) inputs_check();
  struct stat info {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ::stat(made.c_str(), &info) != 0 || info.st_size == 0) {
    std::fputs(read_small_file(log).c_str(), stderr);
    fail(std::string(tool) + " could not make " + target + " (" + describe_status(status) + ")");
  }
  if (check) {
    const std::string problem = check();
    if (!problem.empty()) fail(std::string(tool) + " made a wrong " + target + ": " + problem);
  }
  move_into_place(made, target);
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

void check_frame_images(const Round& run) {
  const auto n = static_cast<std::int64_t>(run.frames.size());
  for (std::int64_t k = 0; k < n; ++k) {
    const std::string image = image_file(run, k);
    const auto found = run.record->entries().find(k);
    struct stat info {};
    const bool there = ::stat(image.c_str(), &info) == 0;
    if (there && found != run.record->entries().end() && identity_of(info) == found->second.image) continue;
    const std::string what = there ? " was changed or replaced since it was rendered"
                             : errno == ENOENT ? " was removed since it was rendered"
                                               : " cannot be read (" + system_reason() + ")";
    fail("no video, GIF or contact sheet was made: " + image + " (frame " + std::to_string(k) + ")" + what +
         "; run again to render it");
  }
}

std::string resolve_audio(const std::string& audio) {
  if (audio.empty()) return audio;
  char real[PATH_MAX];
  if (::realpath(audio.c_str(), real) != nullptr) return real;
  // Not there (yet): named from here all the same, so that the check
  // before the render names it as the user gave it.
  if (audio.starts_with('/')) return audio;
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) == nullptr) fail("cannot resolve the current folder: " + system_reason());
  return std::string(here) + "/" + audio;
}

void check_audio(Round& run) {
  if (run.options.audio.empty()) return;
  // A moment of the track decoded: ffmpeg reads the file and finds a sound
  // stream in it, as the video will need.
  const std::string log = run.scratch->at("audio.log");
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  run.step = "checking the sound track";
  const int status = run_to_end(run, ChildCall{{run.tools.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
                                                "-i", run.options.audio, "-map", "0:a:0", "-t", "0.1", "-f", "null",
                                                "-"},
                                               {},
                                               out.get(),
                                               out.get()});
  run.step.clear();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string said = read_small_file(log);
  // ffmpeg's own words for a file with no sound stream end in advice about
  // its -map option, which the user never gave.
  if (said.find("matches no streams") != std::string::npos)
    fail("--audio " + run.options.audio + ": it holds no sound track; nothing was rendered");
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (said.find('\n') != std::string::npos) said = said.substr(said.rfind('\n') + 1);
  fail("--audio " + run.options.audio + ": ffmpeg cannot read a sound track from it (" +
       (said.empty() ? describe_status(status) : said) + "); nothing was rendered");
}

namespace {

// The ffmpeg command for one of the videos: the frames, the sound track
// cut to their length, and the encoder's options.
std::vector<std::string> video_command(const Round& run, std::int64_t n, const std::vector<std::string>& encoder,
                                       const std::string& output) {
  const std::string fps = std::to_string(run.options.fps);
  std::vector<std::string> argv{run.tools.ffmpeg, "-nostdin",       "-hide_banner", "-loglevel", "error",   "-y",
                                "-framerate",     fps,              "-start_number", "0",        "-i",      "%06d.png"};
  if (!run.options.audio.empty()) {
    char length[64];
    std::snprintf(length, sizeof length, "%.6f", static_cast<double>(n) / run.options.fps);
    // -t before -i reads only that much of the track: a longer one is cut,
    // a shorter one ends early and the frames play on without sound.
    argv.insert(argv.end(), {"-t", length, "-i", run.options.audio, "-map", "0:v:0", "-map", "1:a:0"});
  }
  argv.insert(argv.end(), encoder.begin(), encoder.end());
  argv.push_back(output);
  return argv;
}

}  // namespace

void assemble(Round& run) {
  const RenderOptions& o = run.options;
  if (!o.video && !o.lossless && !o.gif && !o.sheet) return;
  const auto n = static_cast<std::int64_t>(run.frames.size());
  for (std::int64_t k = 0; k < n; ++k) {
    const FrameState& f = run.frames[static_cast<std::size_t>(k)];
    if (!f.done) fail("no video, GIF or contact sheet was made: " + image_file(run, k) + " is not rendered");
    if (!(f.size == run.frames[0].size))
      fail("no video, GIF or contact sheet was made: the frames differ in size: " + image_file(run, 0) + " is " +
           to_string(run.frames[0].size) + ", " + image_file(run, k) + " is " + to_string(f.size));
  }
  // Each is made again only when what goes into it changed (the frames, the
  // command that makes it, its tool), or when the file is not the one made
  // last.
  std::vector<std::int64_t> all(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) all[static_cast<std::size_t>(k)] = k;
  const std::string frames = frames_inputs(run, all);
  const std::string fps = std::to_string(o.fps);

  // The tools take the frames through numbered links, in frame order, and
  // never see the real names.
  std::vector<std::string> links;
  for (std::int64_t k = 0; k < n; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(k));
    links.emplace_back(name);
  }
  // -delay 1xN is one N-th of a second per frame. One palette for all
  // frames, computed from them (+remap), and each pixel its nearest colour
  // in it (+dither off): a frame quantized on its own with dithering has
  // specks in areas that are flat in its PNG. A width scales every frame
  // of the GIF before the palette is made.
  std::vector<std::string> gif_argv{run.tools.convert, "-delay", "1x" + fps, "-loop", "0"};
  gif_argv.insert(gif_argv.end(), links.begin(), links.end());
  if (o.gif_width > 0) gif_argv.insert(gif_argv.end(), {"-resize", std::to_string(o.gif_width) + "x"});
  gif_argv.insert(gif_argv.end(), {"+dither", "+remap", "-layers", "Optimize", "../anim.gif"});
  // H.264 in yuv420p needs even sides; a padded pixel row or column keeps
  // every rendered pixel. The user's options come last, so that theirs win.
  std::vector<std::string> h264{"-vf",      "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v",       "libx264", "-pix_fmt",
                                "yuv420p", "-movflags",                     "+faststart"};
  if (!o.audio.empty()) h264.insert(h264.end(), {"-c:a", "aac"});
  h264.insert(h264.end(), o.video_options.begin(), o.video_options.end());
  const std::vector<std::string> video_argv = video_command(run, n, h264, "../video.mp4");
  // FFV1 keeps every pixel in whatever form the frames have; FLAC every
  // sample of the track.
  std::vector<std::string> ffv1{"-c:v", "ffv1", "-level", "3"};
  if (!o.audio.empty()) ffv1.insert(ffv1.end(), {"-c:a", "flac"});
  const std::vector<std::string> lossless_argv = video_command(run, n, ffv1, "../video.mkv");
  SheetLayout layout;
  if (o.sheet) layout = sheet_layout(n, run.frames[0].size);
  const std::vector<std::string> sheet_argv =
      o.sheet ? sheet_arguments(run.tools.montage, layout, "../sheet.png") : std::vector<std::string>{};
  // The sound track's bytes go into the videos' stamps with its name.
  std::string sound;
  if (!o.audio.empty()) {
    Sha256 sha;
    sound = " sound " + hash_file(sha, o.audio);
  }

  const std::string gif = output_path(run, ".gif"), video = output_path(run, ".mp4"),
                    lossless = output_path(run, ".mkv"), sheet = output_path(run, "_sheet.png");
  const std::string gif_inputs = command_inputs(gif_argv, frames), video_inputs = command_inputs(video_argv, frames + sound),
                    lossless_inputs = command_inputs(lossless_argv, frames + sound),
                    sheet_inputs = command_inputs(sheet_argv, frames);
  const bool make_gif = o.gif && !run.made->current("gif", gif_inputs, gif);
  const bool make_video = o.video && !run.made->current("video", video_inputs, video);
  const bool make_lossless = o.lossless && !run.made->current("lossless", lossless_inputs, lossless);
  const bool make_sheet = o.sheet && !run.made->current("sheet", sheet_inputs, sheet);
  for (const auto& [asked, made, name] :
       {std::tuple{o.gif, make_gif, gif}, std::tuple{o.video, make_video, video},
        std::tuple{o.lossless, make_lossless, lossless}, std::tuple{o.sheet, make_sheet, sheet}})
    if (asked && !made) run.unchanged.push_back(name);
  if (!make_gif && !make_video && !make_lossless && !make_sheet) return;

  // Nothing is made from an image that is not the one recorded for its
  // frame: checked before the tools start and again once each has read them.
  check_frame_images(run);
  const std::string folder = run.scratch->at("frames");
  if (::mkdir(folder.c_str(), 0700) != 0) fail("cannot make " + folder + ": " + system_reason());
  for (std::int64_t k = 0; k < n; ++k) {
    const std::string target = from_scratch_subfolder(image_file(run, k));
    if (::symlink(target.c_str(), (folder + "/" + links[static_cast<std::size_t>(k)]).c_str()) != 0)
      fail("cannot link " + image_file(run, k) + ": " + system_reason());
  }
  const auto frames_check = [&run] { check_frame_images(run); };
  // The GIF first: it is the quick look at the motion.
  if (make_gif) {
    make_file(run, "convert", gif_argv, folder, run.scratch->at("anim.gif"), gif, {}, frames_check);
    run.made->note("gif", gif_inputs, gif, run.scratch->at("made"));
    say(run, gif + ": " + count_of(n, "frame") + (o.gif_width > 0 ? ", " + std::to_string(o.gif_width) + " wide" : ""));
  }
  const std::string with_sound = o.audio.empty() ? "" : " with sound";
  if (make_video) {
    make_file(run, "ffmpeg", video_argv, folder, run.scratch->at("video.mp4"), video, {}, frames_check);
    run.made->note("video", video_inputs, video, run.scratch->at("made"));
    say(run, video + ": " + count_of(n, "frame") + " at " + fps + " frames per second" + with_sound);
  }
  if (make_lossless) {
    make_file(run, "ffmpeg", lossless_argv, folder, run.scratch->at("video.mkv"), lossless, {}, frames_check);
    run.made->note("lossless", lossless_inputs, lossless, run.scratch->at("made"));
    say(run, lossless + ": " + count_of(n, "frame") + " at " + fps + " frames per second, lossless" + with_sound);
  }
  if (make_sheet) {
    const std::string made = run.scratch->at("sheet.png");
    make_file(run, "montage", sheet_argv, folder, made, sheet, [&] { return check_sheet(made, layout); },
              frames_check);
    run.made->note("sheet", sheet_inputs, sheet, run.scratch->at("made"));
    say(run, sheet + ": " + describe_sheet(layout));
  }
}

}  // namespace meridex
