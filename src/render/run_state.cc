#include "render/run_state.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "render/failure.h"
#include "render/twins.h"

namespace meridex {

std::string frame_file(const RenderRun& run, std::int64_t k, const char* ending) {
  return run.base + "_" + std::to_string(k) + ending;
}

std::string image_file(const RenderRun& run, std::int64_t k) {
  return (run.image_stem.empty() ? run.base : run.image_stem) + "_" + std::to_string(k) + ".png";
}

void say(const RenderRun& run, const std::string& line) {
  if (!run.options.quiet && !run.brief) print_line(line);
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

void check_stop(RenderRun& run) {
  if (const int signal = run.signals->stop_signal()) stop_run(run, signal);
}

void stop_run(RenderRun& run, int signal) {
  std::string message = std::string("stopped by ") + signal_name(signal);
  if (!run.step.empty()) message += " while " + run.step;
  const auto total = static_cast<std::int64_t>(run.frames.size());
  std::int64_t kept = 0;
  for (const FrameState& f : run.frames) kept += f.done || f.kept ? 1 : 0;
  const std::string record = run.base + ".rendered";
  // -f renders everything again, whatever is kept.
  const std::string again = run.options.force ? "running it again without -f" : "running the same command again";
  if (total == 0) {
    // The frames of this run are not known yet; those of earlier runs are.
    message += "; the images rendered before it stay recorded in " + record;
  } else if (kept == total) {
    message += (total == 1 ? "; the 1 frame is" : "; all " + count_of(total, "frame") + " are") +
               " rendered and recorded in " + record + ": " + again + " renders none of them again";
  } else {
    message += "; " + std::to_string(kept) + " of " + count_of(total, "frame") + (kept == 1 ? " is" : " are") +
               " rendered and kept (" +
               record + "): " + again + " renders the other " + std::to_string(total - kept);
  }
  if (run.progress_shown) std::fputs("\n", stderr);
  throw RenderFailure{128 + signal, message};
}

void end_children(RenderRun& run, const std::vector<Child*>& children) {
  for (Child* child : children) child->signal(SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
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

int run_to_end(RenderRun& run, const ChildCall& call) {
  Child child(call);
  while (!child.poll()) {
    if (const int signal = run.signals->stop_signal()) {
      end_children(run, {&child});
      stop_run(run, signal);
    }
    run.signals->wait(1000);
  }
  return child.status();
}

const RecordEntry* current_entry(const RenderRun& run, std::int64_t k) {
  const auto found = run.record->entries().find(k);
  if (found == run.record->entries().end()) return nullptr;
  const RecordEntry& entry = found->second;
  const FrameState& frame = run.frames[static_cast<std::size_t>(k)];
  struct stat image {};
  const bool holds = entry.scene_hash == frame.scene_hash && entry.options_hash == frame.inputs_hash &&
                     (!run.size_known || entry.size == run.wanted) && ::stat(image_file(run, k).c_str(), &image) == 0 &&
                     identity_of(image) == entry.image;
  if (holds) run.record->adopt_ctime(k, identity_of(image));
  return holds ? &entry : nullptr;
}

bool accept_image(RenderRun& run, std::int64_t k, const std::string& temporary, double seconds,
                  const std::string& login, std::string& problem) {
  ImageSize size;
  bool good = check_png(temporary, size, problem);
  if (good && run.size_known && size != run.wanted) {
    problem = "the image is " + to_string(size) + ", not the " + to_string(run.wanted) + " asked for";
    good = false;
  }
  if (!good) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string image = image_file(run, k);
  if (::rename(temporary.c_str(), image.c_str()) != 0) fail("cannot write " + image + ": " + system_reason());
  struct stat info {};
  if (::stat(image.c_str(), &info) != 0) fail("cannot read " + image + ": " + system_reason());
  const FrameState& state = run.frames[static_cast<std::size_t>(k)];
  RecordEntry entry{k, state.scene_hash, state.inputs_hash, identity_of(info), size, seconds, login};
  run.record->append(entry);
  FrameState& frame = run.frames[static_cast<std::size_t>(k)];
  frame.done = true;
  frame.size = size;
  ++run.rendered;
  if (run.on_image) run.on_image(k);
  copy_to_twins(run, k, seconds, login);
  return true;
}

void report_failed(RenderRun& run, std::int64_t k, const std::string& reason, const std::string& output) {
  run.failed.emplace_back(k, reason);
  if (const auto twins = run.twins.find(k); twins != run.twins.end())
    for (std::int64_t twin : twins->second) run.failed.emplace_back(twin, "its twin " + std::to_string(k) + " did not render");
  if (run.progress_shown) {
    std::fputs("\r\033[K", stderr);
  }
  std::vector<std::string> lines = povray_lines(output);
  // povray names the scene as it was given: the frame file, its alias in
  // the scratch folder, the alias a remote machine renders, or the one a
  // Slurm task renders.
  const std::string alias = "f" + std::to_string(k) + ".pov";
  const std::vector<std::string> names{frame_file(run, k, ".pov"), run.scratch->at(alias), alias,
                                       run.scratch->at("f_" + std::to_string(k) + ".pov")};
  for (std::string& line : lines)
    line = map_places(line, names, run.base + ".pov",
                      [&run, k](std::uint64_t n) { return run.line_map.template_line(k, n); });
  if (!run.failure_groups.add(k, reason, lines)) return;
  complain(frame_file(run, k, ".pov") + " did not render (" + reason + ")" + (lines.empty() ? "" : ":"));
  for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
}

void show_progress(RenderRun& run, bool final_line) {
  if (run.options.quiet || frames_to_do(run) == 0) return;
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t done = run.rendered + static_cast<std::int64_t>(run.failed.size());
  const std::string text = run.label + std::to_string(done) + " of " + count_of(frames_to_do(run), "frame") + " done";
  if (::isatty(2)) {
    if (!final_line && now - run.last_progress < std::chrono::milliseconds(200)) return;
    std::fprintf(stderr, final_line ? "\r\033[K" : "\r\033[K%s", text.c_str());
    run.progress_shown = !final_line;
  } else if (!final_line) {
    if (run.last_progress == std::chrono::steady_clock::time_point{}) run.last_progress = now;
    if (now - run.last_progress < std::chrono::seconds(10)) return;
    say(run, text);
  }
  run.last_progress = now;
}

unsigned local_slots(const RenderOptions& options) {
  cpu_set_t set;
  long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 1) cores = 1;
  if (options.jobs.empty()) return static_cast<unsigned>(cores);
  const long number = std::stol(options.jobs.substr(0, std::min<std::size_t>(options.jobs.size(), 9)));
  if (options.jobs.ends_with('%')) return static_cast<unsigned>(std::max(1L, cores * number / 100));
  return static_cast<unsigned>(std::min(number, 4096L));
}

}  // namespace meridex
