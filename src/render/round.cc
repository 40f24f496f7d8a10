#include "render/round.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "render/failure.h"
#include "render/signals.h"

namespace meridex {

std::string frame_file(const Round& round, std::int64_t k, const char* ending) {
  return round.base + "_" + std::to_string(k) + ending;
}

std::string image_file(const Round& round, std::int64_t k) {
  return (round.image_stem.empty() ? round.base : round.image_stem) + "_" + std::to_string(k) + ".png";
}

void say(const Round& round, const std::string& line) {
  if (!round.options.quiet && !round.brief) print_line(line);
}

void print_line(const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0)
    fail("cannot write to standard output: " + system_reason());
}

void complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "meridex-render: %s\n", message.c_str());
}

void check_stop(Round& round) {
  if (const int signal = round.signals->stop_signal()) stop_run(round, signal);
}

void stop_run(Round& round, int signal) {
  std::string message = std::string("stopped by ") + signal_name(signal);
  if (!round.step.empty()) message += " while " + round.step;
  const auto total = static_cast<std::int64_t>(round.frames.size());
  std::int64_t kept = 0;
  for (const FrameState& f : round.frames) kept += f.done || f.kept ? 1 : 0;
  const std::string record = round.base + ".rendered";
  // -f renders everything again, whatever is kept.
  const std::string again =
      round.options.force ? "running it again without -f" : "running the same command again";
  if (total == 0) {
    // The frames of this round are not known yet; those of earlier ones are.
    message += "; the images rendered before it stay recorded in " + record;
  } else if (kept == total) {
    message += (total == 1 ? "; the 1 frame is" : "; all " + count_of(total, "frame") + " are") +
               " rendered and recorded in " + record + ": " + again + " renders none of them again";
  } else {
    message += "; " + std::to_string(kept) + " of " + count_of(total, "frame") + (kept == 1 ? " is" : " are") +
               " rendered and kept (" + record + "): " + again + " renders the other " +
               std::to_string(total - kept);
  }
  if (round.progress_shown) std::fputs("\n", stderr);
  throw RenderFailure{128 + signal, message};
}

void end_children(RenderRun& run, const std::vector<Child*>& children) {
  for (Child* child : children) child->signal(SIGTERM);
  // A stop is over within 3 s on every engine: this is most of it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    bool all = true;
    for (Child* child : children) all = child->poll() && all;
    if (all || std::chrono::steady_clock::now() > limit) break;
    run.signals->wait(50);
  }
  for (Child* child : children) {
    child->signal(SIGKILL);
    *child = Child();
  }
}

int run_to_end(Round& round, const ChildCall& call) {
  Child child(call);
  while (!child.poll()) {
    if (const int signal = round.signals->stop_signal()) {
      end_children(round, {&child});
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
  const bool holds = entry.scene_hash == frame.scene_hash && entry.options_hash == frame.inputs_hash &&
                     (!round.size_known || entry.size == round.wanted) &&
                     ::stat(image_file(round, k).c_str(), &image) == 0 && identity_of(image) == entry.image;
  return holds ? &entry : nullptr;
}

std::int64_t frames_to_do(const Round& round) {
  auto count = static_cast<std::int64_t>(round.todo.size());
  for (const auto& [k, twins] : round.twins) count += static_cast<std::int64_t>(twins.size());
  return count;
}

void show_progress(Round& round, bool final_line) {
  if (round.options.quiet || frames_to_do(round) == 0) return;
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t done = round.rendered + static_cast<std::int64_t>(round.failed.size());
  std::string text = round.label + std::to_string(done) + " of " + count_of(frames_to_do(round), "frame") + " done";
  if (!round.waiting_on.empty()) text += "; " + round.waiting_on;
  if (::isatty(2)) {
    if (!final_line && now - round.last_progress < std::chrono::milliseconds(200)) return;
    std::fprintf(stderr, final_line ? "\r\033[K" : "\r\033[K%s", text.c_str());
    round.progress_shown = !final_line;
  } else if (!final_line) {
    if (round.last_progress == std::chrono::steady_clock::time_point{}) round.last_progress = now;
    if (now - round.last_progress < std::chrono::seconds(10)) return;
    say(round, text);
  }
  round.last_progress = now;
}

}  // namespace meridex
