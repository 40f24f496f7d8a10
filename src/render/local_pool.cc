#include "render/local_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <list>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"

namespace meridex {

namespace {

struct Job {
  std::int64_t k;
  Child child;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end{};
};

std::string temporary_image(const RenderRun& run, std::int64_t k) {
  return run.scratch->at(std::to_string(k) + ".png");
}

std::string log_file(const RenderRun& run, std::int64_t k) { return run.scratch->at(std::to_string(k) + ".log"); }

Job start_job(RenderRun& run, std::int64_t k) {
  // Names that povray's command line cannot carry (blanks, quotes, '=')
  // are rendered under an alias made of the frame number.
  std::string input = frame_file(run, k, ".pov");
  if (!plain_name(run.base)) {
    const std::string alias = run.scratch->at("f" + std::to_string(k) + ".pov");
    if (::symlink(("../" + input).c_str(), alias.c_str()) != 0 && errno != EEXIST)
      fail("cannot make an alias for " + input + ": " + system_reason());
    input = alias;
  }
  const std::string log = log_file(run, k);
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  ChildCall call;
  call.argv.push_back(run.tools.povray);
  call.argv.insert(call.argv.end(), run.povray_options.begin(), run.povray_options.end());
  call.argv.push_back("+I" + input);
  call.argv.push_back("+O" + temporary_image(run, k));
  call.argv.push_back("+FN");
  call.out = out.get();
  call.err = out.get();
  return Job{k, Child(call), std::chrono::steady_clock::now()};
}

void finish_job(RenderRun& run, Job& job) {
  const double seconds = std::chrono::duration<double>(job.end - job.start).count();
  const int status = job.child.status();
  const std::string temporary = temporary_image(run, job.k);
  std::string reason;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::string problem;
    if (!accept_image(run, job.k, temporary, seconds, ":", problem))
      reason = "povray reported success, but " + problem;
  } else {
    ::unlink(temporary.c_str());
    reason = "povray " + describe_status(status);
  }
  if (!reason.empty()) report_failed(run, job.k, reason, read_small_file(log_file(run, job.k)));
  ::unlink(log_file(run, job.k).c_str());
}

}  // namespace

bool plain_name(const std::string& name) {
  if (name.empty() || name[0] == '+' || name[0] == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

void render_here(RenderRun& run) {
  const std::size_t slots = local_slots(run.options);
  std::list<Job> running;
  std::size_t next = 0;
  // Under --watch a change to a watched file starts no new frame: the
  // ones running finish and are taken, the rest is the next cycle's.
  const auto more = [&] {
    if (run.watch != nullptr && run.watch->poll()) run.interrupted = true;
    return next < run.todo.size() && !run.interrupted;
  };
  while (more() || !running.empty()) {
    if (const int signal = run.signals->stop_signal()) {
      std::vector<Child*> children;
      for (Job& job : running) children.push_back(&job.child);
      end_children(run, children);
      stop_run(run, signal);
    }
    while (running.size() < slots && more()) running.push_back(start_job(run, run.todo[next++]));
    run.signals->wait(1000, run.watch != nullptr ? run.watch->fd() : -1);
    std::list<Job> ended;
    for (auto it = running.begin(); it != running.end();) {
      const auto at = it++;
      if (at->child.poll()) {
        at->end = std::chrono::steady_clock::now();
        ended.splice(ended.end(), running, at);
      }
    }
    // Freed slots are filled before the images are checked and recorded
    // (a flush to disk each), so that no slot waits on the disk.
    if (!run.signals->stop_signal())
      while (running.size() < slots && more()) running.push_back(start_job(run, run.todo[next++]));
    for (Job& job : ended) finish_job(run, job);
    show_progress(run, false);
  }
  show_progress(run, true);
}

}  // namespace meridex
