#include "render/round.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "render/failure.h"
#include "render/signals.h"

namespace meridex {

std::string frame_file(const Round& round, std::int64_t k, const char* ending) {
  return round.base + "_" + std::to_string(k) + ending;
}

std::string image_file(const Round& round, std::int64_t k) {
  std::string number = std::to_string(k);
  // --pad: as wide as the last frame's number, so that names sort as frames.
  if (round.options.pad) {
    // With 120 frames the last is 119, so the width is 3 and frame 7 becomes "007". The max with 1
    // makes an empty frame list give width 1 instead of wrapping below zero.
    const std::size_t width = std::to_string(std::max<std::size_t>(round.frames.size(), 1) - 1).size();
    if (number.size() < width) number.insert(0, width - number.size(), '0');
  }
  return (round.image_stem.empty() ? output_path(round, "") : round.image_stem) + "_" + number + ".png";
}

std::string preview_folder(const Round& round) { return output_path(round, "_preview"); }

std::string from_scratch_subfolder(const std::string& path) {
  // A relative path goes up two levels from a subfolder of the scratch folder, so it is taken from
  // the scratch folder's parent.
  return path.starts_with('/') ? path : "../../" + path;
}

void say(const Round& round, const std::string& line) {
  if (!round.options.quiet && !round.brief) print_line(line);
}

void print_line(const std::string& line) {
  // The write, the newline and the flush are each checked, so any output error becomes a failure
  // and is not lost silently.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0)
    fail("cannot write to standard output: " + system_reason());
}

void complain(const std::string& message) {
  // stdout is flushed first so that its pending lines appear before the complaint when both
  // streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "meridex-render: %s\n", message.c_str());
}

void check_stop(Round& round) {
  if (const int signal = round.signals->stop_signal()) stop_run(round, signal);
}

void stop_run(Round& round, int signal) {
  std::string message = std::string("stopped by ") + signal_name(signal);
  if (!round.step.empty()) message += " while " + round.step;
  // With --frames, only the frames it selects are counted: the same
  // command renders none of the others.
  std::int64_t total = 0;
  std::int64_t kept = 0;
  for (std::size_t k = 0; k < round.frames.size(); ++k) {
    if (!frame_chosen(round.options, static_cast<std::int64_t>(k))) continue;
    ++total;
    // A frame counts as kept whether its image was verified now (done) or stays from before under
    // -f (kept).
    kept += round.frames[k].done || round.frames[k].kept ? 1 : 0;
  }
  const std::string of_selection =
      round.options.frames.empty() ? "" : " of --frames " + round.options.frames_text;
  const std::string record = output_path(round, ".rendered");
  // -f renders everything again, whatever is kept.
  const std::string again =
      round.options.force ? "running it again without -f" : "running the same command again";
  if (total == 0) {
    // The frames of this round are not known yet; those of earlier ones are.
    message += "; the images rendered before it stay recorded in " + record;
  } else if (kept == total) {
    message += (total == 1 ? "; the 1 frame" + of_selection + " is"
                           : "; all " + count_of(total, "frame") + of_selection + " are") +
               " rendered and recorded in " + record + ": " + again + " renders none of them again";
  } else {
    message += "; " + std::to_string(kept) + " of " + (of_selection.empty() ? "" : "the ") +
               count_of(total, "frame") + of_selection + (kept == 1 ? " is" : " are") + " rendered and kept (" +
               record + "): " + again + " renders the other " + std::to_string(total - kept);
  }
  // The terminal's progress line has no newline, so this moves the message onto a fresh line.
  if (round.progress_shown) std::fputs("\n", stderr);
  // 128 plus the signal is the exit status render_main promises for a stop.
  throw RenderFailure{128 + signal, message};
}

void end_children(RenderRun& run, const std::vector<Child*>& children) {
  for (Child* child : children) child->signal(SIGTERM);
  // A stop is over within 3 s on every engine: this is most of it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    bool all = true;
    // poll comes before && so every child is polled on each pass, not only until the first that is
    // still running.
    for (Child* child : children) all = child->poll() && all;
    if (all || std::chrono::steady_clock::now() > limit) break;
    run.signals->wait(50);
  }
  // SIGKILL goes to every child, ended or not. Resetting each one to an empty Child leaves nothing
  // for the caller to end again.
  for (Child* child : children) {
    child->signal(SIGKILL);
    *child = Child();
  }
}

int run_to_end(Round& round, const ChildCall& call) {
  Child child(call);
  // Between polls it waits up to 1000 in wait, then checks for a stop before polling again.
  while (!child.poll()) {
    if (const int signal = round.signals->stop_signal()) {
      end_children(round, {&child});
      // stop_run throws, so a stopped child's status is never returned.
      stop_run(round, signal);
    }
    round.signals->wait(1000);
  }
  return child.status();
}

const RecordEntry* current_entry(const Round& round, std::int64_t k) {
  const auto found = round.record->entries().find(k);
  if (found == round.record->entries().end()) return nullptr;
  const RecordEntry& entry = found->second;
  const FrameState& frame = round.frames[static_cast<std::size_t>(k)];
  struct stat image {};
  // All four must match: both hashes, the size (only when the wanted size is known), and the image
  // file's identity on disk. A missing image fails stat.
  const bool holds = entry.scene_hash == frame.scene_hash && entry.options_hash == frame.inputs_hash &&
                     (!round.size_known || entry.size == round.wanted) &&
                     ::stat(image_file(round, k).c_str(), &image) == 0 && identity_of(image) == entry.image;
  // On a match the record adopts the image's current identity through adopt_ctime.
  if (holds) round.record->adopt_ctime(k, identity_of(image));
  return holds ? &entry : nullptr;
}

std::vector<InputStamp> stamps_of(const std::vector<std::string>& paths) {
  std::vector<InputStamp> out(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat info {};
    // A file that stat cannot read keeps the all-zero stamp.
    if (::stat(paths[i].c_str(), &info) == 0)
      out[i] = InputStamp{static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
                          static_cast<std::int64_t>(info.st_mtim.tv_sec),
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  }
  return out;
}

std::int64_t frames_to_do(const Round& round) {
  auto count = static_cast<std::int64_t>(round.todo.size());
  // Each twin gets a copy, which counts as a new image just as a rendered frame does.
  for (const auto& [k, twins] : round.twins) count += static_cast<std::int64_t>(twins.size());
  return count;
}

std::string duration_text(double seconds) {
  char text[48];
  // The thresholds stop rounding from showing "10.0 s", "60 s" or "60 min 00 s". For example,
  // 185.4 s rounds to 185 and prints "3 min 05 s", and 7800 s is 130 minutes and prints "2 h 10
  // min".
  if (seconds < 9.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 59.5) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 3599.5) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    const auto minutes = static_cast<long long>(seconds / 60 + 0.5);
    std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
  }
  return text;
}

std::string summary_line(const Round& round) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - round.started).count();
  // rendered includes copies, so they are subtracted to show only real renders.
  std::string line = count_of(static_cast<long long>(round.frames.size()), "frame") + ": " +
                     std::to_string(round.rendered - round.copied) + " rendered, " + std::to_string(round.copied) +
                     " copied, " + std::to_string(round.failed.size()) + " failed, in " + duration_text(seconds);
  if (round.costliest >= 0)
    line += "; the costliest was frame " + std::to_string(round.costliest) + " (" +
            duration_text(round.costliest_seconds) + ")";
  return line;
}

void show_progress(Round& round, bool final_line) {
  if (round.options.quiet || frames_to_do(round) == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // Failed frames count as done, just as their attempts count in work_done.
  const std::int64_t done = round.rendered + static_cast<std::int64_t>(round.failed.size());
  std::string text = round.label + std::to_string(done) + " of " + count_of(frames_to_do(round), "frame") + " done";
  // The time left is the time so far scaled by the expected cost still to
  // come: the costliest frames start first, so a count would promise too
  // little while they run.
  if (round.render_start != std::chrono::steady_clock::time_point{}) {
    const double so_far = std::chrono::duration<double>(now - round.render_start).count();
    text += ", " + duration_text(so_far) + " so far";
    if (round.work_done > 0 && round.work_total > round.work_done)
      text += ", about " + duration_text(so_far * (round.work_total - round.work_done) / round.work_done) + " left";
  }
  if (!round.waiting_on.empty()) text += "; " + round.waiting_on;
  if (::isatty(2)) {
    // A frame done shows at once; the time alone five times a second.
    if (!final_line && done == round.progress_done && now - round.last_progress < std::chrono::milliseconds(200))
      return;
    round.progress_done = done;
    // The final line only clears the terminal line. The format has no %s there, so the text is not
    // printed.
    std::fprintf(stderr, final_line ? "\r\033[K" : "\r\033[K%s", text.c_str());
    round.progress_shown = !final_line;
  } else if (!final_line) {
    // Off a terminal, the first call starts the clock, so the first line appears 10 s later and
    // then at most every 10 s.
    if (round.last_progress == std::chrono::steady_clock::time_point{}) round.last_progress = now;
    if (now - round.last_progress < std::chrono::seconds(10)) return;
    say(round, text);
  }
  round.last_progress = now;
}

}  // namespace meridex
