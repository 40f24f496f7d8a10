/*
 * Parses the render command's arguments into RenderOptions in one pass, then checks how they fit
 * together. An option with a value takes it attached (--jobs=4, -j4) or from the next argument. A
 * long option that only sets a flag is found in SWITCHES and set through a member pointer. A bare
 * word becomes the ROOT; once there is a ROOT, "--" hands everything after it to povray. --help,
 * -h and --version return at once, and any bad value returns WRONG with problem set. After the
 * loop, check tests the rules between options, and -j loses its leading zeros. The file also reads
 * --frames lists and answers whether a frame is chosen and whether other machines are used.
 */
#include "render/command_line.h"

#include <algorithm>
#include <string_view>

namespace meridex {

namespace {

// An empty string counts as not all digits, so an empty number is refused.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool has_line_break(std::string_view s) { return s.find('\n') != std::string_view::npos; }

// The long options that only set or clear a flag.
struct Switch {
  std::string_view name;
  // A pointer to a member lets one assignment at 735 set any of these flags.
  bool RenderOptions::*field;
  bool value;
};
// --no-bands sets its own no_bands flag rather than clearing bands, so check can refuse both being
// given.
constexpr Switch SWITCHES[] = {
    {"--slurm", &RenderOptions::slurm, true},     {"--no-video", &RenderOptions::video, false},
    {"--no-gif", &RenderOptions::gif, false},     {"--no-plot", &RenderOptions::plot, false},
    {"--no-sheet", &RenderOptions::sheet, false}, {"--watch", &RenderOptions::watch, true},
    {"--preview", &RenderOptions::preview, true}, {"--force", &RenderOptions::force, true},
    {"--quiet", &RenderOptions::quiet, true},
    {"--lossless", &RenderOptions::lossless, true}, {"--clean", &RenderOptions::clean, true},
    {"--no-page", &RenderOptions::page, false},
    {"--bands", &RenderOptions::bands, true},       {"--no-bands", &RenderOptions::no_bands, true},
};

const Switch* switch_named(std::string_view arg) {
  for (const Switch& s : SWITCHES)
    if (s.name == arg) return &s;
  return nullptr;
}

// The checks of the video controls; empty when fine.
std::string check_video(const RenderOptions& o) {
  // --lossless makes a video too, so --audio is allowed with --no-video as long as --lossless is
  // given.
  const bool videos = o.video || o.lossless;
  if (!o.video_options.empty() && !o.video)
    return "--video-option is for ROOT.mp4, which --no-video leaves out";
  for (const std::string& option : o.video_options)
    if (has_line_break(option)) return "a video option with a line break is not supported";
  if (!o.audio.empty() && !videos) return "--audio goes into a video: --no-video leaves none (add --lossless)";
  if (has_line_break(o.audio)) return "--audio wants a name without a line break";
  if (o.gif_width != 0 && !o.gif) return "--gif-width goes with the GIF, which --no-gif leaves out";
  return {};
}

// The checks of each value, once the whole line is read; empty when fine.
std::string check(const RenderOptions& o, bool have_root) {
  if (!have_root) return "no ROOT given";
  if (o.bands && o.no_bands) return "--bands and --no-bands ask for opposites; give one";
  if (o.root.empty()) return "the ROOT is empty";
  if (o.root.ends_with('/'))
    return "the ROOT names a folder: '" + o.root + "'; give the root name, e.g. orbit for orbit.pov";
  if (has_line_break(o.root)) return "a ROOT with a line break is not supported";
  if (!o.jobs.empty()) {
    const std::string_view j = o.jobs;
    // For example, "50%" passes and "12" passes, but "%" alone leaves an empty number and is
    // refused.
    const bool percent = j.ends_with('%');
    if (!all_digits(percent ? j.substr(0, j.size() - 1) : j))
      return "-j wants a number of jobs or a percentage of the cores, not '" + o.jobs + "'";
    // A value made only of zeros and '%' ("0", "000", "0%") asks for no jobs.
    if (j.find_first_not_of("0%") == std::string_view::npos)
      return "-j wants at least 1, not '" + o.jobs + "'";
  }
  for (const std::string& option : o.povray)
    if (has_line_break(option)) return "a povray option with a line break is not supported";
  for (const std::string& login : o.logins)
    if (has_line_break(login)) return "a login with a line break is not supported";
  if (!o.sbatch.empty() && !o.slurm)
    return "--partition, --time, --account and --sbatch-option go with --slurm";
  if (o.slurm && !o.logins.empty()) return "--slurm and -S cannot be used together";
  if (o.slurm && o.jobs.ends_with('%')) return "with --slurm, -j wants a number of tasks at once, not a percentage";
  for (const std::string& option : o.sbatch)
    if (has_line_break(option)) return "an sbatch option with a line break is not supported";
  if (has_line_break(o.ssh)) return "an ssh command with a line break is not supported";
  // Shipped paths end up below the scene folder on the other machines, so
  // they must name something below it here too.
  for (const std::string& path : o.includes) {
    if (has_line_break(path)) return "-i wants a name without a line break";
    // A path made only of dots and slashes, such as "." or "./", names the folder itself.
    if (path.empty() || path.find_first_not_of("./") == std::string::npos)
      return "-i wants a file or folder inside the folder of the scene files, not '" + path + "'";
    if (path.starts_with('/')) return "-i " + path + ": name it relative to the folder of the scene files";
    // Wrapping the path in slashes lets one search find ".." at the start, in the middle or at the
    // end; for example, "../x" becomes "/../x/".
    const std::string wrapped = "/" + path + "/";
    if (wrapped.find("/../") != std::string::npos)
      return "-i " + path + ": name something inside the folder of the scene files, without '..'";
  }
  return check_video(o);
}

}  // namespace

RenderCommand parse_render_command_line(int argc, const char* const* argv, RenderOptions& o,
                                        std::string& problem) {
  bool have_root = false;
  int i = 1;
  // The value of an option: attached (-j4, --jobs=4) or the next argument.
  auto value_of = [&](std::string_view name, std::string_view attached, bool has_attached,
                      std::string& out) {
    if (has_attached) {
      out = attached;
      if (!out.empty()) return true;
      problem = "option " + std::string(name) + " needs a value";
      return false;
    }
    if (i + 1 >= argc) {
      problem = "option " + std::string(name) + " needs a value";
      return false;
    }
    out = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string_view attached;
    bool has_attached = false;
    if (arg.starts_with("--")) {
      const auto eq = arg.find('=');
      if (eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
        has_attached = true;
      }
    } else if (arg.size() > 2 && arg[0] == '-' && (arg[1] == 'j' || arg[1] == 'S' || arg[1] == 'i')) {
      name = arg.substr(0, 2);
      attached = arg.substr(2);
      has_attached = true;
    }
    std::string value;
    if (name == "-j" || name == "--jobs") {
      if (!value_of(name, attached, has_attached, o.jobs)) return RenderCommand::WRONG;
    } else if (name == "-S" || name == "--sshlogin") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      // Logins are split on commas and empty pieces are skipped: "a,,b," gives a and b. The loop
      // runs to at == size so that the last piece is taken.
      for (std::size_t at = 0; at <= value.size();) {
        const auto comma = std::min(value.find(',', at), value.size());
        if (comma > at) o.logins.push_back(value.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (name == "--ssh") {
      if (!value_of(name, attached, has_attached, o.ssh)) return RenderCommand::WRONG;
    } else if (name == "--partition" || name == "--time" || name == "--account") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      o.sbatch.push_back(std::string(name) + "=" + value);
    } else if (name == "--sbatch-option") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      o.sbatch.push_back(value);
    } else if (name == "-i" || name == "--include") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      o.includes.push_back(value);
    } else if (name == "--fps") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      if (!all_digits(value)) {
        problem = "--fps wants a whole number of frames per second, not '" + value + "'";
        return RenderCommand::WRONG;
      }
      // The length test comes first, so stoi never sees a number too long for an int.
      if (value.size() > 4 || std::stoi(value) < 1 || std::stoi(value) > 1000) {
        problem = "--fps wants 1 to 1000, not '" + value + "'";
        return RenderCommand::WRONG;
      }
      o.fps = std::stoi(value);
    } else if (name == "--video-option") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      o.video_options.push_back(value);
    } else if (name == "--audio") {
      if (!value_of(name, attached, has_attached, o.audio)) return RenderCommand::WRONG;
    } else if (name == "--gif-width") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      // As with --fps, at most 5 digits reach stoi.
      if (!all_digits(value) || value.size() > 5 || std::stoi(value) < 1 || std::stoi(value) > 10000) {
        problem = "--gif-width wants a width of 1 to 10000 pixels, not '" + value + "'";
        return RenderCommand::WRONG;
      }
      o.gif_width = std::stoi(value);
    } else if (name == "--frames") {
      if (!value_of(name, attached, has_attached, o.frames_text)) return RenderCommand::WRONG;
      if (!parse_frame_list(o.frames_text, o.frames)) {
        problem = "--frames wants frame numbers and ranges such as 10-20,30,40-, not '" + o.frames_text + "'";
        return RenderCommand::WRONG;
      }
    } else if (name == "--images") {
      if (!value_of(name, attached, has_attached, o.images)) return RenderCommand::WRONG;
      if (has_line_break(o.images)) {
        problem = "--images wants a folder name without a line break";
        return RenderCommand::WRONG;
      }
    } else if (arg == "--pad") {
      o.pad = true;
    } else if (name == "--stall") {
      if (!value_of(name, attached, has_attached, value)) return RenderCommand::WRONG;
      // At most 6 digits, so stoi cannot overflow; all_digits has already refused a sign.
      if (!all_digits(value) || value.size() > 6 || std::stoi(value) < 1) {
        problem = "--stall wants a whole number of seconds, 1 to 999999, not '" + value + "'";
        return RenderCommand::WRONG;
      }
      o.stall = std::stoi(value);
    } else if (const Switch* which = switch_named(arg)) {
      o.*(which->field) = which->value;
    } else if (arg == "--help") {
      return RenderCommand::HELP;
    } else if (arg == "--version") {
      return RenderCommand::VERSION;
    } else if (arg == "--") {
      // Once there is a ROOT, everything after "--" goes to povray as given; check only refuses
      // line breaks in it.
      if (have_root) {
        o.povray.assign(argv + i + 1, argv + argc);
        break;
      }
      // Before any ROOT, "--" makes the next argument the ROOT even when it starts with '-'; a
      // later "--" then passes the povray options.
      if (i + 1 >= argc) {
        problem = "no ROOT after --";
        return RenderCommand::WRONG;
      }
      o.root = argv[++i];
      have_root = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
               arg.find_first_not_of("fqh", 1) == std::string_view::npos) {
      // Short flags, alone or together: -f, -q, -fq.
      for (char c : arg.substr(1)) {
        // The set is only f, q and h, so any letter that is not h or f is q.
        if (c == 'h') return RenderCommand::HELP;
        (c == 'f' ? o.force : o.quiet) = true;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      problem = "unknown option: " + std::string(arg);
      return RenderCommand::WRONG;
    } else {
      if (have_root) {
        problem = "one ROOT only (povray options go after --): '" + o.root + "' and '" + std::string(arg) + "'";
        return RenderCommand::WRONG;
      }
      o.root = arg;
      have_root = true;
    }
  }
  problem = check(o, have_root);
  if (!problem.empty()) return RenderCommand::WRONG;
  // "-j 007" is 7 jobs, for this program and for those it hands -j to.
  o.jobs.erase(0, o.jobs.find_first_not_of('0'));
  return RenderCommand::RUN;
}

// Items are separated by commas. Each is N, A-B, A- (open ended, last -1) or -B (first 0). For
// example, "10-20,30,40-" gives (10,20), (30,30), (40,-1). An empty text or an empty item such as
// "1,,2" fails number and returns false.
bool parse_frame_list(const std::string& text, std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
  ranges.clear();
  // Up to 18 digits: any frame number, and no overflow.
  const auto number = [](std::string_view digits, std::int64_t& out) {
    // 18 digits always fit in an int64, so stoll cannot overflow.
    if (!all_digits(digits) || digits.size() > 18) return false;
    out = std::stoll(std::string(digits));
    return true;
  };
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = std::string_view(text).substr(at, comma - at);
    at = comma + 1;
    const std::size_t dash = item.find('-');
    std::int64_t first = 0, last = -1;
    if (dash == std::string_view::npos) {
      if (!number(item, first)) return false;
      last = first;
    } else {
      const std::string_view from = item.substr(0, dash), to = item.substr(dash + 1);
      if (from.empty() && to.empty()) return false;
      if (!from.empty() && !number(from, first)) return false;
      // A range that runs backward, such as "20-10", is refused.
      if (!to.empty() && (!number(to, last) || last < first)) return false;
    }
    ranges.emplace_back(first, last);
  }
  return !ranges.empty();
}

bool frame_chosen(const RenderOptions& options, std::int64_t k) {
  // No --frames list means every frame is chosen.
  if (options.frames.empty()) return true;
  for (const auto& [first, last] : options.frames)
    if (k >= first && (last < 0 || k <= last)) return true;
  return false;
}

bool uses_other_machines(const RenderOptions& options) {
  for (const std::string& login : options.logins)
    if (login != ":") return true;
  return false;
}

}  // namespace meridex
