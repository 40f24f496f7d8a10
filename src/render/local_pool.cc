/*
 * Runs povray attempts as child processes on this machine behind the Engine interface. Each
 * attempt is a Job in running_ holding its frame, band, child and start time. start and start_band
 * launch children, poll reaps the finished ones into AttemptEnd records, and end_attempt, drop and
 * cancel end them early. Every attempt writes its image and log in the scratch folder under a name
 * built from the frame and band.
 */
#include "render/local_pool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <list>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"

namespace meridex {

namespace {

// One running attempt; start is when its child was launched, from which poll measures seconds.
struct Job {
  std::int64_t k;
  Band band;
  Child child;
  std::chrono::steady_clock::time_point start;
};

class LocalPool : public Engine {
 public:
  LocalPool(Round& round, unsigned slots) : round_(round), slots_(slots) {}

  // Free slots, zero once slots_ is reached or dropped to 0: 4 slots with 3 running give 1.
  std::size_t room() const override { return running_.size() < slots_ ? slots_ - running_.size() : 0; }

  // Each frame runs whole, as the default Band{}.
  void start(const std::vector<std::int64_t>& frames) override {
    for (const std::int64_t k : frames) running_.push_back(start_job(k, Band{}));
  }

  bool takes_bands() const override { return true; }

  void start_band(std::int64_t k, Band band) override { running_.push_back(start_job(k, band)); }

  // Ends the first job with this frame and band, and removes its image and log; a pair not running
  // is ignored.
  void end_attempt(std::int64_t k, Band band) override {
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (it->k != k || !(it->band == band)) continue;
      end_children(round_, {&it->child});
      ::unlink(temporary_image(k, band).c_str());
      ::unlink(log_file(k, band).c_str());
      running_.erase(it);
      return;
    }
  }

  int pace_ms() const override { return 1000; }

  std::vector<AttemptEnd> poll() override {
    std::vector<AttemptEnd> out;
    for (auto it = running_.begin(); it != running_.end();) {
      if (!it->child.poll()) {
        ++it;
        continue;
      }
      // Elapsed time on the steady clock, in seconds.
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->start).count();
      const int status = it->child.status();
      // The host ":" names this machine, as parallel's job log writes it.
      AttemptEnd end(it->k, ":");
      end.band = it->band;
      end.seconds = seconds;
      // Only an exit with status 0 counts as made; a signal or other status fails.
      end.made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      end.image = temporary_image(it->k, it->band);
      if (!end.made) {
        ::unlink(end.image.c_str());
        end.reason = "povray " + describe_status(status);
        // Read before the unlink below removes it.
        end.output = read_small_file(log_file(it->k, it->band));
      }
      ::unlink(log_file(it->k, it->band).c_str());
      out.push_back(std::move(end));
      // erase returns the next job, so the loop goes on without skipping any.
      it = running_.erase(it);
    }
    return out;
  }

  bool busy() const override { return !running_.empty(); }

  std::vector<Attempt> running() const override {
    std::vector<Attempt> out;
    for (const Job& job : running_) out.push_back(Attempt{job.k, ":", job.start, job.band});
    return out;
  }

  // This machine is the only place: dropping it ends everything.
  std::vector<std::int64_t> drop(const std::string&) override {
    std::vector<std::int64_t> back;
    for (const Job& job : running_) back.push_back(job.k);
    // The frames are collected first, since cancel empties running_.
    cancel();
    // With no slots, room is 0 and has_places is false from here on.
    slots_ = 0;
    return back;
  }

  bool has_places() const override { return slots_ > 0; }

  // Ends every child in one call and forgets the jobs; their files are left in the scratch folder.
  void cancel() override {
    std::vector<Child*> children;
    for (Job& job : running_) children.push_back(&job.child);
    end_children(round_, children);
    running_.clear();
  }

 private:
  // A band's files are named by its first row: the whole frame and its
  // bands may run at once.
  std::string attempt_name(std::int64_t k, Band band) const {
    // Frame 7 whole gives "7"; its band starting at row 120 gives "7_r120".
    return std::to_string(k) + (band.whole() ? "" : "_r" + std::to_string(band.first));
  }
  std::string temporary_image(std::int64_t k, Band band) const { return round_.scratch->at(attempt_name(k, band) + ".png"); }
  std::string log_file(std::int64_t k, Band band) const { return round_.scratch->at(attempt_name(k, band) + ".log"); }

  Job start_job(std::int64_t k, Band band) {
    // Names that povray's command line cannot carry (blanks, quotes, '=')
    // are rendered under an alias made of the frame number.
    std::string input = frame_file(round_, k, ".pov");
    if (!plain_name(round_.base)) {
      const std::string alias = round_.scratch->at("f" + std::to_string(k) + ".pov");
      // The link target is relative to the scratch folder's parent; EEXIST is allowed so that
      // other bands of the same frame share the alias.
      if (::symlink(("../" + input).c_str(), alias.c_str()) != 0 && errno != EEXIST)
        fail("cannot make an alias for " + input + ": " + system_reason());
      input = alias;
    }
    const std::string log = log_file(k, band);
    // Both povray's standard output and standard error go to this log, read by poll only on
    // failure.
    Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) fail("cannot write " + log + ": " + system_reason());
    ChildCall call;
    call.argv.push_back(round_.tools.povray);
    call.argv.insert(call.argv.end(), round_.povray_options.begin(), round_.povray_options.end());
    call.argv.push_back("+I" + input);
    call.argv.push_back("+O" + temporary_image(k, band));
    // +FN asks povray for a PNG, matching the .png name.
    call.argv.push_back("+FN");
    for (std::string& option : band_options(band)) call.argv.push_back(std::move(option));
    call.out = out.get();
    call.err = out.get();
    return Job{k, band, Child(call), std::chrono::steady_clock::now()};
  }

  Round& round_;
  std::size_t slots_;
  std::list<Job> running_;
};

}  // namespace

std::unique_ptr<Engine> local_pool(Round& round, unsigned slots) { return std::make_unique<LocalPool>(round, slots); }

bool plain_name(const std::string& name) {
  // A leading '+' or '-' would be read as a povray option: "hop_2" is plain, "-x" and "my scene"
  // are not.
  if (name.empty() || name[0] == '+' || name[0] == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

}  // namespace meridex
