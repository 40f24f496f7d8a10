#include "render/slurm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/round.h"

namespace meridex {

namespace {

// One task of the array, run by sh on a node in the scratch folder. Its
// frame comes from line TASK+1 of task-frames and povray's options from
// task-options, one a line, so nothing of the user's is shell text.
// povray runs in the scene folder, where the scene's relative names
// resolve; r<TASK> notes "STATUS NODE START END" once it has finished.
constexpr char TASK_SCRIPT[] = R"SH(#!/bin/sh
task=${SLURM_ARRAY_TASK_ID:?}
name=$(basename "$(pwd)")
k=$(sed -n "$((task + 1))p" task-frames)
case $k in '' | *[!0-9]*) echo "no frame for task $task" >&2; exit 1 ;; esac
set --
while IFS= read -r option; do set -- "$@" "$option"; done <task-options
start=$(date +%s.%N)
cd .. || exit 1
povray "$@" "+I$name/f_$k.pov" "+O$name/t_$k.png" +FN 2>&1
status=$?
end=$(date +%s.%N)
printf '%s %s %s %s\n' "$status" "${SLURMD_NODENAME:-unknown}" "$start" "$end" >"$name/r$task.part" &&
  mv "$name/r$task.part" "$name/r$task"
exit "$status"
)SH";

// Runs a Slurm client to its end, at most `seconds`, with what it prints
// in `said`; its wait status, or -1 when it took too long and was ended.
// A stop is left to the caller, which must cancel the job first.
int capture(RenderRun& run, const std::vector<std::string>& argv, int seconds, std::string& said) {
  Descriptor fd(::memfd_create("slurm", MFD_CLOEXEC));
  if (!fd) fail("cannot run " + argv[0] + ": " + system_reason());
  Child child(ChildCall{argv, {}, fd.get(), fd.get()});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!child.poll()) {
    if (std::chrono::steady_clock::now() > limit) {
      child = Child();
      said = "no answer in " + std::to_string(seconds) + " s";
      return -1;
    }
    run.signals->wait(20);
  }
  said.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, at);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return child.status();
}

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

// The job's records now; false while scontrol cannot answer. A job the
// controller no longer knows has none.
bool job_records(RenderRun& run, const std::string& job, std::vector<SlurmTask>& records, std::string& problem) {
  std::string said;
  const int status = capture(run, {run.tools.scontrol, "-o", "show", "job", job}, 30, said);
  if (status == 0) {
    records = parse_slurm_jobs(said);
    return true;
  }
  if (said.find("Invalid job id") != std::string::npos) {
    records.clear();
    return true;
  }
  problem = status == -1 ? said : describe_status(status) + (said.empty() ? "" : ": " + last_line(said));
  return false;
}

bool job_over(const std::vector<SlurmTask>& records) {
  for (const SlurmTask& r : records)
    if (!slurm_state_final(r.state)) return false;
  return true;
}

// scancel, then up to `seconds` for the tasks to end; false when some
// may still run.
bool cancel_job(RenderRun& run, const std::string& job, int seconds) {
  std::string said;
  const int status = capture(run, {run.tools.scancel, job}, 30, said);
  if (status != 0) {
    complain("scancel " + job + " failed (" + (status == -1 ? said : describe_status(status)) +
             (status > 0 && !said.empty() ? ": " + last_line(said) : "") + "); cancel the job by hand");
    return false;
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::vector<SlurmTask> records;
    std::string problem;
    if (job_records(run, job, records, problem) && job_over(records)) return true;
    if (std::chrono::steady_clock::now() > limit) break;
    run.signals->wait(500);
  }
  complain("job " + job + " was cancelled but still has tasks after " + std::to_string(seconds) + " s");
  return false;
}

// Cancels the array however the wait ends, unless it ended by itself.
struct JobGuard {
  RenderRun& run;
  std::string job;
  bool over = false;
  ~JobGuard() {
    if (over || job.empty()) return;
    try {
      cancel_job(run, job, 20);
    } catch (const RenderFailure& failure) {
      complain(failure.message);
    }
  }
};

struct TaskResult {
  int status = 0;
  std::string node;
  double seconds = 0;
};

bool read_result(const std::string& path, TaskResult& result) {
  const std::string text = read_small_file(path);
  if (text.empty()) return false;
  char node[256] = {};
  double start = 0;
  double end = 0;
  if (std::sscanf(text.c_str(), "%d %255s %lf %lf", &result.status, node, &start, &end) != 4) return false;
  result.node = node;
  result.seconds = end > start ? end - start : 0;
  return true;
}

std::string value_of(const std::string& line, const std::string& key) {
  // The first " Key=" wins: the user's names (WorkDir, Command) come later.
  const std::string wanted = key + "=";
  std::size_t at = 0;
  if (!line.starts_with(wanted)) {
    at = line.find(" " + wanted);
    if (at == std::string::npos) return {};
    ++at;
  }
  at += wanted.size();
  return line.substr(at, std::min(line.find(' ', at), line.size()) - at);
}

}  // namespace

std::vector<SlurmTask> parse_slurm_jobs(const std::string& text) {
  std::vector<SlurmTask> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("JobId=")) continue;
    out.push_back(SlurmTask{value_of(line, "ArrayTaskId"), value_of(line, "JobState"), value_of(line, "Reason"),
                            value_of(line, "ExitCode"), value_of(line, "NodeList")});
  }
  return out;
}

bool slurm_state_final(const std::string& state) {
  for (const char* busy : {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
                           "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED"})
    if (state == busy) return false;
  return !state.empty();
}

void cancel_stale_slurm_job(RenderRun& run, const std::string& job) {
  run.tools.scancel = find_program("scancel");
  run.tools.scontrol = find_program("scontrol");
  if (run.tools.scancel.empty() || run.tools.scontrol.empty()) {
    complain("a run that was killed left Slurm job " + job + ", and there is no scancel here to cancel it");
    return;
  }
  if (cancel_job(run, job, 20)) complain("cancelled Slurm job " + job + ", left by a run that was killed");
}


namespace {

class SlurmEngine : public Engine {
 public:
  explicit SlurmEngine(Round& round) : round_(round) {}

  // The frames go as one job array.
  std::size_t room() const override { return job_.empty() ? static_cast<std::size_t>(-1) : 0; }

  void start(const std::vector<std::int64_t>& frames) override {
    frames_ = frames;
    taken_.assign(frames.size(), false);
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) fail("cannot tell the scene folder: " + system_reason());
    const std::string folder = std::string(here) + "/" + round_.scratch->name();
    std::string list;
    for (const std::int64_t k : frames) {
      list += std::to_string(k) + "\n";
      const std::string alias = round_.scratch->at("f_" + std::to_string(k) + ".pov");
      if (::symlink(("../" + frame_file(round_, k, ".pov")).c_str(), alias.c_str()) != 0)
        fail("cannot make an alias for " + frame_file(round_, k, ".pov") + ": " + system_reason());
    }
    write_whole(round_.scratch->at("task-frames"), list);
    std::string options;
    for (const std::string& option : round_.povray_options) options += option + "\n";
    write_whole(round_.scratch->at("task-options"), options);
    write_whole(round_.scratch->at("task.sh"), TASK_SCRIPT);

    std::string array = "--array=0-" + std::to_string(frames.size() - 1);
    if (!round_.options.jobs.empty()) array += "%" + round_.options.jobs;
    std::vector<std::string> argv{round_.tools.sbatch, "--parsable", "--job-name=meridex-render", array};
    argv.insert(argv.end(), round_.options.sbatch.begin(), round_.options.sbatch.end());
    // The folder and the log names come last so that no option moves them.
    argv.insert(argv.end(), {"--chdir=" + folder, "--output=log%a", round_.scratch->at("task.sh")});
    std::string said;
    const int status = capture(round_, argv, 60, said);
    const std::string job = said.substr(0, said.find_first_of(";\n"));
    if (status != 0 || job.empty() || job.find_first_not_of("0123456789") != std::string::npos)
      fail("sbatch failed (" + (status == -1 ? said : describe_status(status)) + ")" +
           (status > 0 && !said.empty() ? ": " + last_line(said) : "") + "; nothing was rendered");
    // Noted first, so that the run after a SIGKILL of this one cancels it.
    write_whole(round_.scratch->at("slurm-job"), job + "\n");
    job_ = guard_.job = job;
    say(round_, "submitted Slurm job " + job + " (" + count_of(static_cast<std::int64_t>(frames.size()), "task") + ")");
  }

  int pace_ms() const override { return 1000; }

  std::vector<AttemptEnd> poll() override {
    std::vector<AttemptEnd> out;
    if (job_.empty()) return out;
    take(out);
    if (over_ || cancelled_) return out;
    std::string problem;
    if (job_records(round_, job_, records_, problem)) {
      unanswered_ = 0;
      if (job_over(records_)) {
        over_ = guard_.over = true;
        take(out);
        report_rest(out);
      }
    } else if (++unanswered_ == 10) {
      fail("scontrol show job " + job_ + " failed 10 times in a row (" + problem + "); the job is cancelled");
    }
    return out;
  }

  bool busy() const override { return !job_.empty() && !over_ && !cancelled_; }

  std::vector<Attempt> running() const override { return {}; }
  std::vector<std::int64_t> drop(const std::string&) override { return {}; }
  bool has_places() const override { return true; }

  void cancel() override {
    cancelled_ = guard_.over = true;
    if (!job_.empty()) cancel_job(round_, job_, 20);
  }

 private:
  // The tasks that noted how they went since the last call.
  void take(std::vector<AttemptEnd>& out) {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (taken_[i]) continue;
      TaskResult result;
      if (!read_result(round_.scratch->at("r" + std::to_string(i)), result)) continue;
      taken_[i] = true;
      const std::int64_t k = frames_[i];
      AttemptEnd end(k, "slurm:" + result.node);
      end.seconds = result.seconds;
      end.made = result.status == 0;
      end.image = round_.scratch->at("t_" + std::to_string(k) + ".png");
      if (!end.made) end.reason = "povray on " + result.node + " exit status " + std::to_string(result.status);
      end.output = read_small_file(round_.scratch->at("log" + std::to_string(i)));
      if (!end.made) ::unlink(end.image.c_str());
      // A failure waits for the job's end, for Slurm's word on it.
      if (end.made) {
        out.push_back(std::move(end));
      } else {
        held_.emplace_back(i, std::move(end));
      }
    }
  }

  // Once the job is over: the tasks that did not finish, and Slurm's word
  // on the failed ones.
  void report_rest(std::vector<AttemptEnd>& out) {
    std::map<std::string, const SlurmTask*> by_task;
    for (const SlurmTask& r : records_) by_task[r.task] = &r;
    const auto slurm_says = [&](std::size_t i) -> std::string {
      const auto record = by_task.find(std::to_string(i));
      if (record == by_task.end()) return {};
      const SlurmTask& r = *record->second;
      return "; Slurm: State=" + r.state + " Reason=" + r.reason + " ExitCode=" + r.exit_code +
             (r.node.empty() || r.node == "(null)" ? "" : " Node=" + r.node);
    };
    for (auto& [i, end] : held_) {
      end.reason += slurm_says(i);
      out.push_back(std::move(end));
    }
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (taken_[i]) continue;
      const std::int64_t k = frames_[i];
      ::unlink(round_.scratch->at("t_" + std::to_string(k) + ".png").c_str());
      AttemptEnd end(k, "slurm");
      end.reason = "task " + job_ + "_" + std::to_string(i) + " did not finish" + slurm_says(i);
      end.output = read_small_file(round_.scratch->at("log" + std::to_string(i)));
      out.push_back(std::move(end));
    }
  }

  Round& round_;
  std::vector<std::int64_t> frames_;
  std::vector<bool> taken_;
  std::vector<std::pair<std::size_t, AttemptEnd>> held_;
  std::vector<SlurmTask> records_;
  std::string job_;
  JobGuard guard_{round_, {}};
  bool over_ = false, cancelled_ = false;
  int unanswered_ = 0;
};

}  // namespace

std::unique_ptr<Engine> slurm_engine(Round& round) { return std::make_unique<SlurmEngine>(round); }

}  // namespace meridex
