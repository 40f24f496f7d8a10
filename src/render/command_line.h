#pragma once
// The command line of meridex-render: options before and after ROOT, and
// what follows a -- after ROOT handed to povray unchanged.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace meridex {

struct RenderOptions {
  std::string root;
  /// -j: empty for one per core; a whole number, or a percentage "50%".
  std::string jobs;
  /// -S: the logins in GNU parallel's form, one per entry, ":" this machine.
  std::vector<std::string> logins;
  /// --ssh: the ssh command line for -S; empty for plain ssh.
  std::string ssh;
  /// -i: paths relative to the scene folder, taken literally.
  std::vector<std::string> includes;
  int fps = 24;
  /// --stall: the seconds a machine or node may go without progress
  /// before its frames go to the others; 0 for the bound the record gives.
  int stall = 0;
  bool video = true;
  bool gif = true;
  bool plot = true;
  bool sheet = true;
  /// ROOT.html, the job page, kept current while rendering.
  bool page = true;
  bool force = false;
  bool quiet = false;
  /// --watch: after the run, run again on each change to its inputs.
  bool watch = false;
  /// --preview: every frame small and fast first, into ROOT_preview.gif.
  bool preview = false;
  /// --slurm: render as a Slurm job array.
  bool slurm = false;
  /// sbatch's options from --partition, --time, --account, --sbatch-option.
  std::vector<std::string> sbatch;
  /// --bands: split frames into bands of rows even when their look
  /// depends on the whole image; --no-bands: never split.
  bool bands = false;
  bool no_bands = false;
  /// After the -- that follows ROOT.
  std::vector<std::string> povray;

  // The video, GIF and leftover controls.
  /// --video-option: ffmpeg's options for ROOT.mp4, after the input, in order.
  std::vector<std::string> video_options;
  /// --lossless: also ROOT.mkv, every pixel of the frames kept.
  bool lossless = false;
  /// --gif-width: the GIF's width in pixels; 0 for the frames' own.
  int gif_width = 0;
  /// --audio: a sound track for the videos; made absolute before the run
  /// changes folder.
  std::string audio;
  /// --clean: remove the scene files and images of frames past the last.
  bool clean = false;
  // Which frames, and where their images go.
  /// --frames: the frames to render, as first and last (-1: to the end);
  /// empty for all.
  std::vector<std::pair<std::int64_t, std::int64_t>> frames;
  /// --frames as given, for messages.
  std::string frames_text;
  /// --images: the folder of the images, the record and the pictures;
  /// empty for the root's folder.
  std::string images;
  /// --pad: image numbers with leading zeros to the width of the last's.
  bool pad = false;
};

enum class RenderCommand { RUN, HELP, VERSION, WRONG };

/// What the command line asks for; for WRONG, problem says why.
RenderCommand parse_render_command_line(int argc, const char* const* argv, RenderOptions& options,
                                        std::string& problem);

/// Reads a --frames list ("10-20,30,40-") into ranges; false when it is
/// not one.
bool parse_frame_list(const std::string& text, std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);

/// Whether --frames asks for frame k (always without --frames).
bool frame_chosen(const RenderOptions& options, std::int64_t k);

/// True when some login is another machine than this one (not ":").
bool uses_other_machines(const RenderOptions& options);

/// The one-line usage.
inline constexpr char RENDER_USAGE[] = "usage: meridex-render [options] ROOT [-- POVRAY-OPTION...]";

/// The text of --help.
inline constexpr char RENDER_HELP[] =
    "usage: meridex-render [options] ROOT [-- POVRAY-OPTION...]\n"
    "\n"
    "Runs meridex on ROOT (ROOT.pov and ROOT.var), renders the frames\n"
    "ROOT_0.pov ... that the run wrote to ROOT_0.png ... with povray, on this\n"
    "machine's cores, through GNU parallel on other machines or on a Slurm\n"
    "cluster, skipping frames\n"
    "that have not changed since their last render, and assembles ROOT.mp4 and\n"
    "ROOT.gif and a contact sheet ROOT_sheet.png. The values of every frame\n"
    "are plotted to ROOT_values.png. ROOT.html, a page to open in a browser,\n"
    "shows the job while it renders and after: each frame, its state, render\n"
    "time and values, the failures, and a player.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N          renders at once on each machine (default: one per core)\n"
    "  -S, --sshlogin LOGINS render on these machines: a comma-separated list in\n"
    "                        GNU parallel's --sshlogin form; ':' is this machine\n"
    "      --ssh COMMAND     the ssh command for -S (default: ssh)\n"
    "      --slurm           render on a Slurm cluster as job arrays (short frames\n"
    "                        share a task, sized by their recorded times or,\n"
    "                        with -j, by the first frames to land); the nodes must\n"
    "                        see the scene folder under the same path; -j limits\n"
    "                        the tasks that run at once\n"
    "      --partition P     the partition for --slurm (sbatch --partition)\n"
    "      --time T          each task's time limit for --slurm (sbatch --time)\n"
    "      --account A       the account for --slurm (sbatch --account)\n"
    "      --sbatch-option OPT  another option for sbatch, as one argument,\n"
    "                        e.g. --sbatch-option=--qos=low; may be repeated\n"
    "      --stall SECONDS   hand the frames of a machine or node that finished\n"
    "                        none for this long to the others (default: four\n"
    "                        times the longest recorded time of its frames,\n"
    "                        at least 30 s)\n"
    "      --bands           split frames into bands of rows on free slots even\n"
    "                        when the scene has radiosity, photons or focal\n"
    "                        blur (whose look depends on the whole image)\n"
    "      --no-bands        never split a frame into bands of rows (by default,\n"
    "                        slots left idle render the costliest frames in bands)\n"
    "  -i, --include PATH    a file or folder the scenes read other than by\n"
    "                        #include (image maps, fonts), relative to the folder\n"
    "                        of the scene files; sent along with -S, and a change\n"
    "                        to it renders every frame again; may be repeated\n"
    "      --fps N           frames per second of the video and GIF (default: 24)\n"
    "      --no-video        do not make ROOT.mp4\n"
    "      --video-option ARG  an option for ffmpeg making ROOT.mp4, as one\n"
    "                        argument after the input, e.g. --video-option=-crf\n"
    "                        --video-option=12; may be repeated\n"
    "      --lossless        also make ROOT.mkv, a lossless video (FFV1) that\n"
    "                        keeps every pixel; with --no-video, only it\n"
    "      --gif-width W     scale the GIF to W pixels wide (the frames stay)\n"
    "      --audio FILE      mux FILE's sound into the videos, cut to their length\n"
    "      --clean           remove ROOT_K.pov and ROOT_K.png of frames past the\n"
    "                        last that a run made (the record's image and scene),\n"
    "                        and their lines in the record, naming each file\n"
    "                        removed and each left alone\n"
    "      --no-gif          do not make ROOT.gif\n"
    "      --no-plot         do not make ROOT_values.png\n"
    "      --no-sheet        do not make ROOT_sheet.png\n"
    "      --no-page         do not write the job page ROOT.html (and its\n"
    "                        ROOT_status.js, ROOT_values.js, ROOT.motion)\n"
    "      --preview         first render every frame small and fast (a quarter\n"
    "                        of the size, no anti-aliasing), coarse to fine, into\n"
    "                        ROOT_preview.gif, then the full frames\n"
    "      --watch           after the run, wait for a change to ROOT.pov,\n"
    "                        ROOT.var, its number files, included files or -i\n"
    "                        files, and run again, rendering what changed; one\n"
    "                        line per run; Ctrl-C ends it\n"
    "      --frames LIST     render only these frames, e.g. 10-20,30,40- (the\n"
    "                        others are left as they are); the video, GIF and\n"
    "                        sheet are made only when every frame is rendered\n"
    "      --images DIR      put the images, ROOT.rendered, ROOT.made and the\n"
    "                        pictures (GIF, video, sheet, plot, preview) in DIR,\n"
    "                        made if missing (default: the root's folder)\n"
    "      --pad             name images with leading zeros to the width of the\n"
    "                        last frame's number (ROOT_007.png)\n"
    "  -f, --force           render every frame, changed or not (with --watch,\n"
    "                        in the first run only)\n"
    "  -q, --quiet           print only errors (also passed to meridex)\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "\n"
    "Options after -- go to povray unchanged, e.g. -- +W640 +H480 +A0.3;\n"
    "without a size, frames are 320x240.\n";

}  // namespace meridex
