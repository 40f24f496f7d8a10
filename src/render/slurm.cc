#include "render/slurm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <list>
#include <map>
#include <set>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/round.h"
#include "render/slurm_handoff.h"

namespace meridex {

namespace {

// One task of an array, run by sh on a node in the scratch folder. Its
// frames come from line TASK+1 of the file $1 and povray's options from
// the file $3 (task-options when not given; a band's has its rows), one a
// line, so nothing of the user's is shell text. $2
// tags the names of its files when frames are submitted again, so that a
// task cancelled on a stalled node that wakes up writes none of theirs.
// povray runs in the scene folder, where the scene's relative names
// resolve; each frame notes "STATUS NODE START END" in r_K once it has
// finished, so that it is taken before the task's next frame ends.
constexpr char TASK_SCRIPT[] = R"SH(#!/bin/sh
task=${SLURM_ARRAY_TASK_ID:?}
tag=${2:-}
options=${3:-task-options}
name=$(basename "$(pwd)")
frames=$(sed -n "$((task + 1))p" "$1")
case $frames in '' | *[!0-9' ']*) echo "no frames for task $task" >&2; exit 1 ;; esac
set --
while IFS= read -r option; do set -- "$@" "$option"; done <"$options"
cd .. || exit 1
worst=0
for k in $frames; do
  start=$(date +%s.%N)
  povray "$@" "+I$name/f_$k.pov" "+O$name/t${tag}_$k.png" +FN >"$name/o${tag}_$k" 2>&1
  status=$?
  end=$(date +%s.%N)
  printf '%s %s %s %s\n' "$status" "${SLURMD_NODENAME:-unknown}" "$start" "$end" >"$name/r${tag}_$k.part" &&
    mv "$name/r${tag}_$k.part" "$name/r${tag}_$k"
  [ "$status" -eq 0 ] || worst=$status
done
exit "$worst"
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
bool job_records(RenderRun& run, const std::string& job, std::vector<SlurmTask>& records, std::string& problem,
                 int seconds = 30) {
  std::string said;
  const int status = capture(run, {run.tools.scontrol, "-o", "show", "job", job}, seconds, said);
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
// may still run. Each client call is bounded by a second more than that.
bool cancel_job(RenderRun& run, const std::string& job, int seconds) {
  std::string said;
  const int status = capture(run, {run.tools.scancel, job}, std::min(30, seconds + 1), said);
  if (status != 0) {
    complain("scancel " + job + " failed (" + (status == -1 ? said : describe_status(status)) +
             (status > 0 && !said.empty() ? ": " + last_line(said) : "") + "); cancel the job by hand");
    return false;
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::vector<SlurmTask> records;
    std::string problem;
    if (job_records(run, job, records, problem, std::min(30, seconds + 1)) && job_over(records)) return true;
    if (std::chrono::steady_clock::now() > limit) break;
    run.signals->wait(200);
  }
  complain("job " + job + " was cancelled but still has tasks after " + std::to_string(seconds) + " s");
  return false;
}

// Cancels the arrays however the wait ends, unless they ended by
// themselves.
struct JobGuard {
  RenderRun& run;
  std::vector<std::string> jobs;
  bool over = false;
  ~JobGuard() {
    if (over) return;
    for (const std::string& job : jobs) try {
        cancel_job(run, job, 20);
      } catch (const RenderFailure& failure) {
        complain(failure.message);
      }
  }
};

// The largest array the cluster takes: MaxArraySize of its configuration,
// Slurm's own default when it does not say.
std::size_t max_array_size(RenderRun& run) {
  std::string said;
  if (capture(run, {run.tools.scontrol, "show", "config"}, 30, said) != 0) return 1001;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    const std::string line = said.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("MaxArraySize")) continue;
    const auto eq = line.find('=');
    std::size_t n = 0;
    if (eq == std::string::npos) break;
    const std::size_t digit = line.find_first_not_of(' ', eq + 1);
    if (digit == std::string::npos) break;
    const auto [p, error] = std::from_chars(line.data() + digit, line.data() + line.size(), n);
    return error == std::errc() && n >= 1 ? n : 1001;
  }
  return 1001;
}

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
                            value_of(line, "ExitCode"), value_of(line, "NodeList"), value_of(line, "Partition")});
  }
  return out;
}

bool slurm_state_final(const std::string& state) {
  for (const char* busy : {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
                           "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED"})
    if (state == busy) return false;
  return !state.empty();
}

std::vector<std::vector<std::int64_t>> slurm_chunks(const std::vector<std::int64_t>& frames,
                                                   const std::vector<double>& expected, std::size_t slots) {
  // Tasks of about 20 s each: Slurm's start cost, about a second, is then
  // small beside them. When every slot's share is shorter than that, one
  // task a slot; otherwise no more frames a task than leave every slot two
  // tasks, so that uneven tasks even out.
  constexpr double TASK_SECONDS = 20;
  std::size_t per = 1;
  if (slurm_times_known(frames, expected) && !frames.empty()) {
    double total = 0;
    for (const std::int64_t k : frames) total += expected[static_cast<std::size_t>(k)];
    const double mean = total / static_cast<double>(frames.size());
    const std::size_t n = std::max<std::size_t>(slots, 1);
    if (slots > 0 && total / static_cast<double>(n) <= TASK_SECONDS) {
      per = (frames.size() + n - 1) / n;
    } else {
      per = std::max<std::size_t>(1, static_cast<std::size_t>(TASK_SECONDS / mean));
      per = std::min(per, std::max<std::size_t>(1, frames.size() / (2 * n)));
    }
  }
  // As many tasks as that takes, their sizes a frame apart at most.
  const std::size_t tasks = (frames.size() + per - 1) / per;
  std::vector<std::vector<std::int64_t>> out;
  for (std::size_t t = 0, at = 0; t < tasks; ++t) {
    const std::size_t size = frames.size() / tasks + (t < frames.size() % tasks ? 1 : 0);
    out.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(at),
                     frames.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return out;
}

bool slurm_times_known(const std::vector<std::int64_t>& frames, const std::vector<double>& expected) {
  for (const std::int64_t k : frames)
    if (k < 0 || static_cast<std::size_t>(k) >= expected.size() || !(expected[static_cast<std::size_t>(k)] > 0))
      return false;
  return true;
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

// Where the loop is told a frame waits or runs, and since when.
using Place = std::pair<std::string, std::chrono::steady_clock::time_point>;

class SlurmEngine : public Engine {
 public:
  explicit SlurmEngine(Round& round) : round_(round) {
    std::from_chars(round.options.jobs.data(), round.options.jobs.data() + round.options.jobs.size(), slots_);
  }

  // The frames go as job arrays, all at once; again after a node stalled.
  // With -j, frames given back later (a file changed while they rendered)
  // and bands go as slots free up; without, Slurm shares the nodes and
  // every frame goes at once.
  std::size_t room() const override {
    if (open_ || slots_ == 0) return static_cast<std::size_t>(-1);
    if (!deferred_.empty()) return 0;
    const std::size_t used = tasks_under_way();
    return used < slots_ ? slots_ - used : 0;
  }

  // Bands need a count of slots: with -j only.
  bool takes_bands() const override { return slots_ > 0; }

  // A band goes as an array of one task, with its rows in an options file
  // of its own.
  void start_band(std::int64_t k, Band band) override {
    const std::string tag = "b" + std::to_string(bands_made_++);
    std::string options;
    for (const std::string& option : round_.povray_options) options += option + "\n";
    for (const std::string& option : band_options(band)) options += option + "\n";
    write_whole(round_.scratch->at("task-options-" + tag), options);
    write_whole(round_.scratch->at("task-frames-" + tag), std::to_string(k) + "\n");
    std::string why;
    const std::string job =
        sbatch("--array=0-0", {"task-frames-" + tag, tag, "task-options-" + tag}, why);
    if (job.empty()) {
      AttemptEnd end(k, "slurm");
      end.band = band;
      end.reason = why;
      unsubmitted_.push_back(std::move(end));
      return;
    }
    bands_.push_back(BandTask{k, band, tag, job, std::chrono::steady_clock::now(), "the Slurm queue"});
    guard_.jobs.push_back(job);
    guard_.over = false;
    note_jobs();
    say(round_, "submitted Slurm job " + job + " (rows " + std::to_string(std::max<std::uint32_t>(band.first, 1)) +
                    "-" + std::to_string(band.last) + " of frame " + std::to_string(k) + ")");
  }

  // A band's job is cancelled. A whole frame is let go by: its image, if
  // it comes, is not taken, and its task is cancelled when it holds no
  // other frame still to come.
  void end_attempt(std::int64_t k, Band band) override {
    if (!band.whole()) {
      for (auto it = bands_.begin(); it != bands_.end(); ++it) {
        if (it->k != k || !(it->band == band)) continue;
        cancel_jobs({it->job});
        forget_band(it);
        return;
      }
      return;
    }
    const auto known = index_.find(k);
    if (known == index_.end() || taken_[known->second]) return;
    const std::size_t i = known->second;
    taken_[i] = true;
    where_.erase(i);
    const auto owner = owner_.find(i);
    if (owner == owner_.end()) return;
    const auto [a, t] = owner->second;
    Array& array = arrays_[a];
    if (array.over || array.dropped[t]) return;
    for (const std::int64_t other : array.tasks[t])
      if (!taken_[index_.at(other)]) return;
    if (array.job.empty()) {
      // Not submitted yet: with no frame left to render, it never is.
      bool none = true;
      for (const std::vector<std::int64_t>& task : array.tasks)
        for (const std::int64_t other : task) none = none && taken_[index_.at(other)];
      array.over = none;
      return;
    }
    array.dropped[t] = true;
    cancel_jobs({array.job + "_" + std::to_string(t)});
  }

  void start(const std::vector<std::int64_t>& frames) override {
    const bool first = arrays_.empty();
    if (first) {
      char here[4096];
      if (::getcwd(here, sizeof here) == nullptr) fail("cannot tell the scene folder: " + system_reason());
      folder_ = std::string(here) + "/" + round_.scratch->name();
      std::string options;
      for (const std::string& option : round_.povray_options) options += option + "\n";
      write_whole(round_.scratch->at("task-options"), options);
      write_whole(round_.scratch->at("task.sh"), TASK_SCRIPT);
    }
    for (const std::int64_t k : frames) {
      if (const auto known = index_.find(k); known != index_.end()) {
        // Handed back by a stalled node: rendered afresh.
        taken_[known->second] = false;
        where_.erase(known->second);
        continue;
      }
      index_[k] = frames_.size();
      frames_.push_back(k);
      taken_.push_back(false);
      const std::string alias = round_.scratch->at("f_" + std::to_string(k) + ".pov");
      if (::symlink(("../" + frame_file(round_, k, ".pov")).c_str(), alias.c_str()) != 0)
        fail("cannot make an alias for " + frame_file(round_, k, ".pov") + ": " + system_reason());
    }
    std::vector<std::int64_t> all = frames;
    all.insert(all.end(), requeue_.begin(), requeue_.end());
    requeue_.clear();
    open_ = false;
    if (all.empty()) return;

    // Frames of unknown cost with -j: a first task a slot, a frame each;
    // the rest waits for the first to land, whose time sizes their tasks.
    if (first && slots_ > 0 && all.size() > 2 * slots_ && !slurm_times_known(all, round_.expected)) {
      deferred_.assign(all.begin() + static_cast<std::ptrdiff_t>(slots_), all.end());
      all.resize(slots_);
    }
    // Submitted at the next poll: a frame whose attempt is ended at once
    // (it goes to bands) then costs no task.
    add_arrays(all, round_.expected, first ? "" : std::to_string(arrays_.size()));
  }

  // Images are looked for often, which costs a few stat calls; Slurm is
  // asked less often (check_state). An array due to be submitted goes at
  // once.
  int pace_ms() const override {
    const bool one_at_a_time = !round_.options.jobs.empty();
    for (const Array& a : arrays_) {
      if (a.over) continue;
      if (a.job.empty() && !cancelled_) return 0;
      if (one_at_a_time) break;
    }
    return 250;
  }

  std::vector<AttemptEnd> poll() override {
    std::vector<AttemptEnd> out;
    if (!cancelled_) submit_ready();
    if (arrays_.empty()) return out;
    const bool whole = take(out);
    const bool landed = take_bands(out) || whole;
    note_over();
    if (cancelled_) return out;
    const auto now = std::chrono::steady_clock::now();
    // The state is read after a second, then ever less often while
    // nothing lands, up to every 10 s; a frame that lands starts over.
    if (landed) backoff_ = 1.0;
    if (now >= next_state_) {
      check_state(out);
      next_state_ = now + std::chrono::milliseconds(static_cast<int>(backoff_ * 1000));
      backoff_ = std::min(10.0, backoff_ * 1.5);
    }
    release_deferred();
    return out;
  }

  bool busy() const override {
    if (arrays_.empty() || cancelled_) return false;
    if (!deferred_.empty() || !bands_.empty()) return true;
    for (const Array& a : arrays_)
      if (!a.over) return true;
    return false;
  }

  // A frame whose task runs is at its node, one whose task waits in the
  // queue, since it was first seen there or since the task's last frame
  // landed.
  std::vector<Attempt> running() const override {
    std::vector<Attempt> out;
    for (const auto& [i, at] : where_)
      if (!taken_[i]) out.push_back(Attempt{frames_[i], at.first, at.second});
    for (const BandTask& b : bands_) out.push_back(Attempt{b.k, b.place, b.since, b.band});
    return out;
  }

  // A node that stalls has its tasks cancelled and is excluded from now
  // on; its frames come back to the loop, and the pending tasks, which
  // Slurm could still start on it, go again by themselves. With no other
  // node up, or the queue itself stalled, the jobs end and what they had
  // fails naming the place.
  std::vector<std::int64_t> drop(const std::string& place) override {
    std::vector<std::int64_t> back;
    if (!cancelled_ && place.starts_with("slurm:")) {
      excluded_.insert(place.substr(6));
      if (other_nodes_up()) {
        // Its bands go with it; their frames come back whole.
        std::vector<std::string> jobs;
        for (auto it = bands_.begin(); it != bands_.end();) {
          if (it->place != place) {
            ++it;
            continue;
          }
          jobs.push_back(it->job);
          back.push_back(it->k);
          it = forget_band(it);
        }
        if (!jobs.empty()) cancel_jobs(jobs);
        std::vector<std::int64_t> rest = hand_off(place);
        back.insert(back.end(), rest.begin(), rest.end());
        return back;
      }
    } else if (!cancelled_) {
      // The queue: its frames may have gone with a node's already.
      bool held = false;
      for (const auto& [i, at] : where_) held = held || (!taken_[i] && at.first == place);
      for (const BandTask& b : bands_) held = held || b.place == place;
      if (!held) return back;
    }
    for (std::size_t i = 0; i < frames_.size(); ++i)
      if (!taken_[i]) back.push_back(frames_[i]);
    for (const BandTask& b : bands_) back.push_back(b.k);
    cancel();
    return back;
  }

  bool has_places() const override { return !cancelled_; }

  // A stop is over within 3 s, a dead slurmd included: the tasks are
  // cancelled, and not waited for past a second.
  void cancel() override {
    if (cancelled_) return;
    cancelled_ = guard_.over = true;
    deferred_.clear();
    std::vector<std::string> jobs;
    std::vector<const Array*> waited;
    for (const Array& a : arrays_)
      if (!a.job.empty() && !a.over) {
        jobs.push_back(a.job);
        waited.push_back(&a);
      }
    // Bands are cancelled with the arrays; their ends are not waited for.
    for (const BandTask& b : bands_) jobs.push_back(b.job);
    bands_.clear();
    if (jobs.empty()) return;
    std::string list;
    for (const std::string& job : jobs) list += (list.empty() ? "" : ",") + job;
    // One scancel for them all; Slurm takes a list of ids joined by commas
    // only in squeue, so each is named as a word of its own.
    std::vector<std::string> argv{round_.tools.scancel};
    argv.insert(argv.end(), jobs.begin(), jobs.end());
    std::string said;
    const int status = capture(round_, argv, 2, said);
    if (status != 0) {
      complain("scancel " + list + " failed (" + (status == -1 ? said : describe_status(status)) + "); cancel " +
               (jobs.size() > 1 ? "the jobs" : "the job") + " by hand");
      return;
    }
    // Up to a second for the tasks to go.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const Array* a : waited)
      for (;;) {
        std::vector<SlurmTask> records;
        std::string problem;
        if (job_records(round_, a->job, records, problem, 2) && array_over(*a, records)) break;
        if (std::chrono::steady_clock::now() > limit) {
          complain("job " + a->job + " was cancelled but still has tasks after 1 s");
          return;
        }
        round_.signals->wait(100);
      }
  }

  std::string waiting_on() const override { return waiting_; }

  // A watched file changed: the frames held back are not started.
  void hold() override { deferred_.clear(); }

 private:
  // The frames as job arrays of at most MaxArraySize tasks, each task's
  // frames sized from expected; tag names their files.
  void add_arrays(const std::vector<std::int64_t>& frames, const std::vector<double>& expected,
                  const std::string& tag) {
    if (frames.empty()) return;
    const std::vector<std::vector<std::int64_t>> chunks = slurm_chunks(frames, expected, slots_);
    if (most_ == 0) most_ = max_array_size(round_);
    for (std::size_t at = 0; at < chunks.size(); at += most_) {
      Array array;
      array.tag = tag;
      array.tasks.assign(chunks.begin() + static_cast<std::ptrdiff_t>(at),
                         chunks.begin() + static_cast<std::ptrdiff_t>(std::min(chunks.size(), at + most_)));
      array.dropped.assign(array.tasks.size(), false);
      for (std::size_t t = 0; t < array.tasks.size(); ++t)
        for (const std::int64_t k : array.tasks[t]) owner_[index_.at(k)] = {arrays_.size(), t};
      arrays_.push_back(std::move(array));
    }
  }

  // The frames held back go once a first frame landed, each taken to cost
  // what the longest landed one did; with none landed and the arrays
  // over, a frame a task.
  void release_deferred() {
    if (deferred_.empty() || cancelled_) return;
    bool over = true;
    for (const Array& a : arrays_) over = over && a.over;
    if (landed_seconds_ <= 0 && !over) return;
    std::vector<double> expected;
    if (landed_seconds_ > 0) {
      expected.assign(round_.frames.size(), 0);
      for (const std::int64_t k : deferred_) expected[static_cast<std::size_t>(k)] = landed_seconds_;
    }
    add_arrays(deferred_, expected, "");
    deferred_.clear();
    submit_ready();
  }

  struct Array {
    /// Each task's frames.
    std::vector<std::vector<std::int64_t>> tasks;
    /// The tasks cancelled at a stall, whose frames went to another array.
    std::vector<bool> dropped;
    /// What the names of its tasks' files carry (TASK_SCRIPT's $2).
    std::string tag;
    std::string job;
    bool over = false;
    std::vector<SlurmTask> records;
    int unanswered = 0;
  };

  /// A band of a frame, as an array of one task of its own.
  struct BandTask {
    std::int64_t k;
    Band band;
    /// What the names of its files carry.
    std::string tag;
    std::string job;
    std::chrono::steady_clock::time_point since;
    /// Where it is, from Slurm's records.
    std::string place;
  };

  // Whether every task of the array that is still its own has ended: one
  // cancelled on a stalled node may stay COMPLETING for as long as it stalls.
  static bool array_over(const Array& array, const std::vector<SlurmTask>& records) {
    for (const SlurmTask& r : records) {
      if (slurm_state_final(r.state)) continue;
      for (const std::size_t t : task_indexes(r.task))
        if (t >= array.dropped.size() || !array.dropped[t]) return false;
    }
    return true;
  }

  // With -j the arrays go one after another, so that no more than -j
  // tasks run at once; without, Slurm shares the nodes among them all.
  // (pace_ms knows when one is due.)
  void submit_ready() {
    const bool one_at_a_time = !round_.options.jobs.empty();
    for (std::size_t a = 0; a < arrays_.size(); ++a) {
      if (arrays_[a].over) continue;
      if (arrays_[a].job.empty()) submit(a);
      if (one_at_a_time && !arrays_[a].over) return;
    }
  }

  // Whether the partition has a node up that is not excluded; sinfo is
  // asked for a few seconds at most, and no answer counts as none.
  bool other_nodes_up() {
    std::string partition;
    for (const Array& array : arrays_)
      for (const SlurmTask& r : array.records)
        if (partition.empty() && !r.partition.empty() && r.partition != "(null)") partition = r.partition;
    std::vector<std::string> argv{round_.tools.sinfo, "-h", "-N", "-o", "%N %t"};
    if (!partition.empty()) argv.insert(argv.end(), {"-p", partition});
    std::string said;
    const int status = capture(round_, argv, 5, said);
    if (status != 0) {
      complain("sinfo failed (" + (status == -1 ? said : describe_status(status)) + ")" +
               (status > 0 && !said.empty() ? ": " + last_line(said) : "") + "; no other node is known to be up");
      return false;
    }
    return !slurm_nodes_up(said, excluded_).empty();
  }

  // Cancels the tasks at a stalled node and those pending; the first come
  // back to the loop, the others are submitted again with the next start.
  std::vector<std::int64_t> hand_off(const std::string& place) {
    std::vector<TaskAt> tasks;
    std::vector<std::pair<std::size_t, std::size_t>> which;
    for (std::size_t a = 0; a < arrays_.size(); ++a) {
      const Array& array = arrays_[a];
      if (array.job.empty() || array.over) continue;
      for (std::size_t t = 0; t < array.tasks.size(); ++t) {
        if (array.dropped[t]) continue;
        TaskAt task;
        for (const std::int64_t k : array.tasks[t]) {
          const std::size_t i = index_.at(k);
          if (taken_[i] || owner_.at(i) != std::make_pair(a, t)) continue;
          task.frames.push_back(k);
          if (const auto at = where_.find(i); at != where_.end()) task.place = at->second.first;
        }
        tasks.push_back(std::move(task));
        which.emplace_back(a, t);
      }
    }
    const Handoff handoff = slurm_handoff(tasks, place);
    std::vector<std::string> argv{round_.tools.scancel};
    for (const std::size_t c : handoff.cancel) {
      const auto [a, t] = which[c];
      arrays_[a].dropped[t] = true;
      argv.push_back(arrays_[a].job + "_" + std::to_string(t));
      for (const std::int64_t k : arrays_[a].tasks[t]) {
        const std::size_t i = index_.at(k);
        where_.erase(i);
        // A failure of the task held for Slurm's word is reported as it is.
        if (const auto held = held_.find(i); held != held_.end()) {
          unsubmitted_.push_back(std::move(held->second));
          held_.erase(held);
        }
      }
    }
    if (argv.size() > 1) {
      std::string said;
      const int status = capture(round_, argv, 2, said);
      if (status != 0)
        complain("scancel of the tasks at " + place.substr(6) + " failed (" +
                 (status == -1 ? said : describe_status(status)) + "); they may still run there");
    }
    requeue_.insert(requeue_.end(), handoff.requeue.begin(), handoff.requeue.end());
    open_ = true;
    // Nothing for the loop to start: the pending ones go now.
    if (handoff.back.empty() && !requeue_.empty()) start({});
    return handoff.back;
  }

  // sbatch of the task script with the arguments, as an array of range;
  // the job's id, or empty with why.
  std::string sbatch(const std::string& range, const std::vector<std::string>& arguments, std::string& why) {
    std::vector<std::string> argv{round_.tools.sbatch, "--parsable", "--job-name=meridex-render", range};
    argv.insert(argv.end(), round_.options.sbatch.begin(), round_.options.sbatch.end());
    if (std::string exclude = slurm_exclude_option(round_.options.sbatch, excluded_); !exclude.empty())
      argv.push_back(std::move(exclude));
    // The folder and the log names come last so that no option moves them.
    argv.insert(argv.end(), {"--chdir=" + folder_, "--output=log%A_%a", round_.scratch->at("task.sh")});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string said;
    const int status = capture(round_, argv, 60, said);
    const std::string job = said.substr(0, said.find_first_of(";\n"));
    if (status == 0 && !job.empty() && job.find_first_not_of("0123456789") == std::string::npos) return job;
    why = "sbatch failed (" + (status == -1 ? said : describe_status(status)) + ")" +
          (status > 0 && !said.empty() ? ": " + last_line(said) : "");
    return {};
  }

  // Noted as soon as submitted, so that the run after a SIGKILL of this
  // one cancels them.
  void note_jobs() {
    std::string note;
    for (const Array& other : arrays_)
      if (!other.job.empty()) note += other.job + "\n";
    for (const BandTask& b : bands_) note += b.job + "\n";
    write_whole(round_.scratch->at("slurm-job"), note);
  }

  // scancel of these jobs or tasks, bounded; a failure is said.
  void cancel_jobs(const std::vector<std::string>& jobs) {
    std::vector<std::string> argv{round_.tools.scancel};
    argv.insert(argv.end(), jobs.begin(), jobs.end());
    std::string said;
    const int status = capture(round_, argv, 2, said);
    if (status != 0)
      complain("scancel " + jobs.front() + (jobs.size() > 1 ? " and others" : "") + " failed (" +
               (status == -1 ? said : describe_status(status)) + "); they may still run");
  }

  void submit(std::size_t a) {
    Array& array = arrays_[a];
    const std::string list_name = "task-frames-" + std::to_string(a);
    std::string list;
    for (const std::vector<std::int64_t>& task : array.tasks) {
      std::string line;
      for (const std::int64_t k : task) line += (line.empty() ? "" : " ") + std::to_string(k);
      list += line + "\n";
    }
    write_whole(round_.scratch->at(list_name), list);
    std::string range = "--array=0-" + std::to_string(array.tasks.size() - 1);
    if (!round_.options.jobs.empty()) range += "%" + round_.options.jobs;
    std::vector<std::string> arguments{list_name};
    if (!array.tag.empty()) arguments.push_back(array.tag);
    std::string why;
    const std::string job = sbatch(range, arguments, why);
    if (job.empty()) {
      if (a == 0) fail(why + "; nothing was rendered");
      // A later array: what it held fails, the rest goes on.
      complain(why + " for " + count_of(static_cast<std::int64_t>(array.tasks.size()), "task") + " of the frames");
      array.over = true;
      for (const std::vector<std::int64_t>& task : array.tasks)
        for (const std::int64_t k : task) {
          AttemptEnd end(k, "slurm");
          end.reason = why;
          unsubmitted_.push_back(std::move(end));
        }
      return;
    }
    array.job = job;
    guard_.jobs.push_back(job);
    note_jobs();
    std::size_t count = 0;
    for (const std::vector<std::int64_t>& task : array.tasks) count += task.size();
    say(round_, "submitted Slurm job " + job + " (" + count_of(static_cast<std::int64_t>(array.tasks.size()), "task") +
                    (count > array.tasks.size() ? ", " + count_of(static_cast<std::int64_t>(count), "frame") : "") +
                    ")");
  }

  // The tasks that still hold a frame to come, and the bands: the slots
  // they take.
  std::size_t tasks_under_way() const {
    std::size_t n = bands_.size();
    for (std::size_t a = 0; a < arrays_.size(); ++a) {
      const Array& array = arrays_[a];
      if (array.over) continue;
      for (std::size_t t = 0; t < array.tasks.size(); ++t) {
        if (array.dropped[t]) continue;
        for (const std::int64_t k : array.tasks[t]) {
          const std::size_t i = index_.at(k);
          if (taken_[i] || owner_.at(i) != std::make_pair(a, t)) continue;
          ++n;
          break;
        }
      }
    }
    return n;
  }

  // A band that ended or was ended: its job leaves the guard, its files go.
  std::list<BandTask>::iterator forget_band(std::list<BandTask>::iterator it) {
    std::erase(guard_.jobs, it->job);
    for (const char* prefix : {"t", "r", "o"})
      ::unlink(round_.scratch->at(prefix + it->tag + "_" + std::to_string(it->k) + (*prefix == 't' ? ".png" : ""))
                   .c_str());
    return bands_.erase(it);
  }

  // The bands whose task noted how it went; true when one did.
  bool take_bands(std::vector<AttemptEnd>& out) {
    bool landed = false;
    for (auto it = bands_.begin(); it != bands_.end();) {
      TaskResult result;
      const std::string suffix = it->tag + "_" + std::to_string(it->k);
      if (!read_result(round_.scratch->at("r" + suffix), result)) {
        ++it;
        continue;
      }
      landed = true;
      AttemptEnd end(it->k, "slurm:" + result.node);
      end.band = it->band;
      end.seconds = result.seconds;
      end.made = result.status == 0;
      // Moved out of the band's names, which go with it.
      end.image = round_.scratch->at("band-" + suffix + ".png");
      if (end.made && ::rename(round_.scratch->at("t" + suffix + ".png").c_str(), end.image.c_str()) != 0) {
        end.made = false;
        end.reason = "the band's image is not there: " + system_reason();
      } else if (!end.made) {
        end.reason = "povray on " + result.node + " exit status " + std::to_string(result.status);
        end.output = read_small_file(round_.scratch->at("o" + suffix));
      }
      out.push_back(std::move(end));
      it = forget_band(it);
    }
    return landed;
  }

  // Slurm's word on each band: where it runs, and a band whose job ended
  // without a word of its own fails with Slurm's.
  void check_bands(std::vector<AttemptEnd>& out) {
    take_bands(out);
    for (auto it = bands_.begin(); it != bands_.end();) {
      std::vector<SlurmTask> records;
      std::string problem;
      if (!job_records(round_, it->job, records, problem)) {
        ++it;
        continue;
      }
      for (const SlurmTask& r : records) {
        const std::string place = r.state == "PENDING" ? "the Slurm queue (" + r.reason + ")" : "slurm:" + r.node;
        if (!slurm_state_final(r.state) && place != it->place) {
          it->place = place;
          it->since = std::chrono::steady_clock::now();
        }
      }
      // A band that noted how it went before its job ended is taken next.
      TaskResult result;
      if (!job_over(records) || read_result(round_.scratch->at("r" + it->tag + "_" + std::to_string(it->k)), result)) {
        ++it;
        continue;
      }
      AttemptEnd end(it->k, it->place.starts_with("slurm:") ? it->place : "slurm");
      end.band = it->band;
      end.reason = "task " + it->job + "_0 did not finish";
      if (!records.empty())
        end.reason += "; Slurm: State=" + records.front().state + " Reason=" + records.front().reason +
                      " ExitCode=" + records.front().exit_code;
      end.output = read_small_file(round_.scratch->at("log" + it->job + "_0"));
      out.push_back(std::move(end));
      it = forget_band(it);
    }
  }

  // Whether the guard has anything left to cancel: not once every array
  // and band is over, nor after a cancel.
  void note_over() {
    bool all = bands_.empty();
    for (const Array& array : arrays_) all = all && array.over;
    guard_.over = all || cancelled_;
  }

  // Asks Slurm about each array still under way: where its tasks are,
  // and whether it is over.
  void check_state(std::vector<AttemptEnd>& out) {
    for (AttemptEnd& end : unsubmitted_) out.push_back(std::move(end));
    unsubmitted_.clear();
    for (std::size_t a = 0; a < arrays_.size(); ++a) {
      Array& array = arrays_[a];
      if (array.job.empty() || array.over) continue;
      std::string problem;
      if (job_records(round_, array.job, array.records, problem)) {
        array.unanswered = 0;
        if (array_over(array, array.records)) {
          array.over = true;
          take(out);
          report_rest(array, out);
          // With -j, the next array once this one is over.
          submit_ready();
        }
      } else if (++array.unanswered == 10) {
        fail("scontrol show job " + array.job + " failed 10 times in a row (" + problem +
             "); the job is cancelled");
      }
    }
    note_places();
    check_bands(out);
    note_over();
  }

  // Where each frame is, from its task's record, and what the pending ones
  // wait for: Slurm's reason, for the progress line.
  void note_places() {
    const auto now = std::chrono::steady_clock::now();
    std::map<std::string, std::size_t> reasons;
    for (const Array& array : arrays_) {
      if (array.over) continue;
      for (const SlurmTask& r : array.records) {
        const bool pending = r.state == "PENDING";
        const std::string place = pending ? "the Slurm queue (" + r.reason + ")" : "slurm:" + r.node;
        if (!pending && slurm_state_final(r.state)) continue;
        for (const std::size_t t : task_indexes(r.task)) {
          if (t >= array.tasks.size() || array.dropped[t]) continue;
          for (const std::int64_t k : array.tasks[t]) {
            const std::size_t i = index_.at(k);
            auto [at, fresh] = where_.try_emplace(i, place, now);
            if (!fresh && at->second.first != place) at->second = {place, now};
          }
          if (pending && r.reason != "None" && r.reason != "(null)" && !r.reason.empty()) ++reasons[r.reason];
        }
      }
    }
    waiting_.clear();
    for (const auto& [reason, count] : reasons)
      waiting_ += (waiting_.empty() ? "" : ", ") + std::to_string(count) + " pending (Slurm: " + reason + ")";
  }

  // "3", "4-9", "4-9%2", "1,3-5": the task indexes of a record.
  static std::vector<std::size_t> task_indexes(const std::string& text) {
    std::vector<std::size_t> out;
    const std::string list = text.substr(0, text.find('%'));
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find(',', at), list.size());
      const std::string part = list.substr(at, end - at);
      std::size_t first = 0, last = 0;
      const auto dash = part.find('-');
      const char* p = part.data();
      const auto [mid, e1] = std::from_chars(p, p + (dash == std::string::npos ? part.size() : dash), first);
      last = first;
      if (e1 == std::errc() && dash != std::string::npos) std::from_chars(mid + 1, p + part.size(), last);
      if (e1 == std::errc())
        for (std::size_t i = first; i <= last && i < first + 1000000; ++i) out.push_back(i);
      at = end + 1;
    }
    return out;
  }

  // The frames that noted how they went since the last call; true when
  // one did.
  bool take(std::vector<AttemptEnd>& out) {
    bool landed = false;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (taken_[i]) continue;
      const std::int64_t k = frames_[i];
      // Held back, or between a stall and the next start: no task's.
      const auto owner = owner_.find(i);
      if (owner == owner_.end()) continue;
      const auto [a, t] = owner->second;
      if (arrays_[a].dropped[t]) continue;
      const std::string tag = arrays_[a].tag;
      TaskResult result;
      if (!read_result(round_.scratch->at("r" + tag + "_" + std::to_string(k)), result)) continue;
      taken_[i] = landed = true;
      AttemptEnd end(k, "slurm:" + result.node);
      end.seconds = result.seconds;
      end.made = result.status == 0;
      if (end.made) landed_seconds_ = std::max(landed_seconds_, result.seconds);
      end.image = round_.scratch->at("t" + tag + "_" + std::to_string(k) + ".png");
      if (!end.made) end.reason = "povray on " + result.node + " exit status " + std::to_string(result.status);
      end.output = read_small_file(round_.scratch->at("o" + tag + "_" + std::to_string(k)));
      // A frame that lands is progress for the rest of its node's frames,
      // and for those in the queue, which waits on the nodes.
      const auto now = std::chrono::steady_clock::now();
      for (auto& [j, at] : where_)
        if (!taken_[j] && (at.first == end.place || at.first.starts_with("the Slurm queue")))
          at.second = std::max(at.second, now);
      if (!end.made) ::unlink(end.image.c_str());
      // A failure waits for its array's end, for Slurm's word on it.
      if (end.made) {
        out.push_back(std::move(end));
      } else {
        held_.emplace(i, std::move(end));
      }
    }
    // An array whose frames all landed well is over for this run, whatever
    // Slurm still does to wind its tasks up.
    for (std::size_t a = 0; a < arrays_.size(); ++a) {
      Array& array = arrays_[a];
      if (array.job.empty() || array.over) continue;
      bool all = true;
      for (std::size_t t = 0; t < array.tasks.size(); ++t)
        for (const std::int64_t k : array.tasks[t]) {
          const std::size_t i = index_.at(k);
          // A frame started again since is another array's.
          all = all && (array.dropped[t] || owner_.at(i) != std::make_pair(a, t) || (taken_[i] && !held_.contains(i)));
        }
      if (!all) continue;
      array.over = true;
      submit_ready();
    }
    note_over();
    return landed;
  }

  // Once an array is over: its frames that did not finish, and Slurm's
  // word on the failed ones.
  void report_rest(const Array& array, std::vector<AttemptEnd>& out) {
    std::map<std::size_t, const SlurmTask*> by_task;
    for (const SlurmTask& r : array.records)
      for (const std::size_t t : task_indexes(r.task)) by_task[t] = &r;
    const auto slurm_says = [&](std::size_t t) -> std::string {
      const auto record = by_task.find(t);
      if (record == by_task.end()) return {};
      const SlurmTask& r = *record->second;
      return "; Slurm: State=" + r.state + " Reason=" + r.reason + " ExitCode=" + r.exit_code +
             (r.node.empty() || r.node == "(null)" ? "" : " Node=" + r.node);
    };
    for (std::size_t t = 0; t < array.tasks.size(); ++t) {
      if (array.dropped[t]) continue;
      const std::string log = round_.scratch->at("log" + array.job + "_" + std::to_string(t));
      for (const std::int64_t k : array.tasks[t]) {
        const std::size_t i = index_.at(k);
        // Started again since (a file changed while it rendered): another
        // array's now.
        if (owner_.at(i) != std::make_pair(static_cast<std::size_t>(&array - arrays_.data()), t)) continue;
        if (const auto held = held_.find(i); held != held_.end()) {
          held->second.reason += slurm_says(t);
          out.push_back(std::move(held->second));
          held_.erase(held);
          continue;
        }
        if (taken_[i]) continue;
        taken_[i] = true;
        ::unlink(round_.scratch->at("t" + array.tag + "_" + std::to_string(k) + ".png").c_str());
        AttemptEnd end(k, "slurm");
        // A job cancelled from outside is said once, for all its tasks.
        const auto record = by_task.find(t);
        if (record != by_task.end() && record->second->state.starts_with("CANCELLED")) {
          end.reason = "Slurm job " + array.job + " was cancelled (State=" + record->second->state + ")";
        } else {
          end.reason = "task " + array.job + "_" + std::to_string(t) + " did not finish" + slurm_says(t);
          end.output = read_small_file(round_.scratch->at("o" + array.tag + "_" + std::to_string(k))) + read_small_file(log);
        }
        out.push_back(std::move(end));
      }
    }
  }

  Round& round_;
  std::string folder_;
  std::vector<std::int64_t> frames_;
  std::map<std::int64_t, std::size_t> index_;
  std::vector<bool> taken_;
  /// Each frame's array and task now.
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> owner_;
  /// The nodes that stalled, and the frames of pending tasks cancelled
  /// with them, to submit again.
  std::set<std::string> excluded_;
  std::vector<std::int64_t> requeue_;
  bool open_ = true;
  std::size_t most_ = 0;
  /// -j's slots, 0 without; the frames held back until a first one landed,
  /// and the longest time of those that landed.
  std::size_t slots_ = 0;
  std::vector<std::int64_t> deferred_;
  double landed_seconds_ = 0;
  std::map<std::size_t, AttemptEnd> held_;
  std::vector<Array> arrays_;
  std::list<BandTask> bands_;
  std::size_t bands_made_ = 0;
  std::vector<AttemptEnd> unsubmitted_;
  std::map<std::size_t, Place> where_;
  std::string waiting_;
  JobGuard guard_{round_, {}};
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point next_state_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  double backoff_ = 1.0;
};

}  // namespace

std::unique_ptr<Engine> slurm_engine(Round& round) { return std::make_unique<SlurmEngine>(round); }

}  // namespace meridex
