#include "render/remote.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"

namespace meridex {

namespace fs = std::filesystem;

namespace {

// The job, run by sh wherever parallel sends it: $1 the folder to work in,
// $2 the scene, $3 the file of povray options, one a line. povray's own
// 255 is moved, so that 255 always means that ssh failed.
constexpr char JOB[] = R"(cd "$1" || exit 1
scene=$2
options=$3
shift 3
while IFS= read -r option; do set -- "$@" "$option"; done <"$options"
povray "$@" "+I$scene" "+O${scene%.pov}.png" +FN 2>&1
status=$?
[ "$status" -ne 255 ] || status=254
exit "$status")";

struct LogLine {
  std::string host;
  double seconds = 0;
  int exitval = 0;
  int signal = 0;
};

// parallel's job log: Seq Host Starttime JobRuntime Send Receive Exitval
// Signal Command, tab-separated, a header line first.
class JobLog {
 public:
  explicit JobLog(std::string path) : path_(std::move(path)) {}
  /// The attempts finished since the last call, by sequence number.
  std::vector<std::pair<std::size_t, LogLine>> fresh() {
    std::vector<std::pair<std::size_t, LogLine>> out;
    const std::string text = read_small_file(path_);
    std::size_t at = read_;
    for (;;) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      std::vector<std::string> f;
      for (std::size_t p = at;;) {
        const std::size_t tab = text.find('\t', p);
        if (tab == std::string::npos || tab > end) {
          f.push_back(text.substr(p, end - p));
          break;
        }
        f.push_back(text.substr(p, tab - p));
        p = tab + 1;
      }
      at = end + 1;
      if (f.size() < 8 || f[0].empty() || f[0].find_first_not_of("0123456789") != std::string::npos) continue;
      LogLine a{f[1], std::strtod(f[3].c_str(), nullptr), std::atoi(f[6].c_str()), std::atoi(f[7].c_str())};
      out.emplace_back(std::stoul(f[0]), a);
    }
    read_ = at;
    return out;
  }

 private:
  std::string path_;
  std::size_t read_ = 0;
};

std::vector<std::string> other_logins(const RenderOptions& options) {
  std::vector<std::string> out;
  for (const std::string& login : options.logins)
    if (login != ":") out.push_back(login);
  return out;
}

// Removes what the run sent to the other machines, however it ends.
struct RemoteCleanup {
  Round& run;
  std::vector<std::string> logins;
  bool needed = true;
  ~RemoteCleanup() {
    if (!needed) return;
    try {
      remove_remote_scratch(run, run.tools.ssh, logins, run.scratch->name());
    } catch (const RenderFailure& failure) {
      complain(failure.message);
    }
  }
};

// Tries every other machine at once with a command that does nothing;
// those that fail are named with ssh's own last line and left out.
std::vector<std::string> reachable_logins(Round& run) {
  struct Probe {
    std::string login;
    Descriptor said;
    Child child;
  };
  std::vector<Probe> probes;
  for (const std::string& login : other_logins(run.options)) {
    std::vector<std::string> argv = ssh_command(run.tools.ssh, login);
    if (argv[0].empty()) fail("cannot find the ssh command for " + login);
    argv.push_back("true");
    Descriptor said(::memfd_create("ssh", MFD_CLOEXEC));
    if (!said) fail("cannot try " + login + ": " + system_reason());
    Child child(ChildCall{argv, {}, said.get(), said.get()});
    probes.push_back(Probe{login, std::move(said), std::move(child)});
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    check_stop(run);
    bool all = true;
    for (Probe& p : probes) all = p.child.poll() && all;
    if (all || std::chrono::steady_clock::now() > limit) break;
    run.signals->wait(100);
  }
  std::vector<std::string> good;
  for (Probe& p : probes) {
    if (p.child.poll() && WIFEXITED(p.child.status()) && WEXITSTATUS(p.child.status()) == 0) {
      good.push_back(p.login);
      continue;
    }
    std::string why = p.child.poll() ? "ssh " + describe_status(p.child.status()) : "no answer in 30 s";
    char buffer[4096];
    const ssize_t n = ::pread(p.said.get(), buffer, sizeof buffer, 0);
    std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (const auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    if (!text.empty()) why += ": " + text;
    complain("ssh to " + p.login + " failed (" + why + "); its frames go to the other machines");
  }
  return good;
}


// Sends everything a machine needs into the stage folder, which it gets
// under the same relative name; returns the files for --basefile.
std::vector<std::string> stage_files(Round& round) {
  const std::string stage = round.scratch->at("s");
  std::error_code error;
  fs::create_directory(stage, error);
  if (error) fail("cannot make " + stage + ": " + error.message());
  std::string options;
  for (const std::string& option : round.povray_options) options += option + "\n";
  write_whole(stage + "/.povray-options", options);
  for (const std::string& path : round.options.includes) {
    const fs::path target = fs::path(stage) / fs::path(path).lexically_normal();
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::copy(path, target, fs::copy_options::recursive, error);
    if (error) fail("cannot copy " + path + " to send it with the frames: " + error.message());
  }
  // Included files go the same way, unless -i sent them already.
  for (const std::string& path : round.scene_includes) {
    const fs::path target = fs::path(stage) / fs::path(path).lexically_normal();
    if (fs::exists(target, error)) continue;
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::copy_file(path, target, error);
    if (error) fail("cannot copy " + path + " to send it with the frames: " + error.message());
  }
  std::vector<std::string> basefiles;
  for (auto it = fs::recursive_directory_iterator(stage, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) basefiles.push_back("./" + it->path().string());
  if (error) fail("cannot read " + stage + ": " + error.message());
  return basefiles;
}

// Frame k's scene in the stage, as parallel is given it.
std::string stage_scene(Round& round, std::int64_t k) {
  const std::string scene = frame_file(round, k, ".pov");
  const std::string sent = round.scratch->at("s/f" + std::to_string(k) + ".pov");
  if (::link(scene.c_str(), sent.c_str()) != 0) {
    std::error_code error;
    fs::copy_file(scene, sent, error);
    if (error) fail("cannot copy " + scene + " to send it: " + error.message());
  }
  return "./" + sent;
}

class RemoteEngine : public Engine {
 public:
  RemoteEngine(Round& round, std::vector<std::string> logins, std::vector<std::string> used)
      : round_(round), logins_(std::move(logins)), used_(std::move(used)), log_(round.scratch->at("joblog")),
        cleanup_{round, logins_} {
    // The machines are noted first, so that the run after a SIGKILL of
    // this one can remove what it left on them.
    std::string note;
    for (const std::string& word : round.tools.ssh) note += (note.empty() ? "" : " ") + word;
    note += "\n";
    for (const std::string& login : logins_) note += login + "\n";
    write_whole(round.scratch->at("remote"), note);
  }

  // parallel gets every frame at once.
  std::size_t room() const override { return started_ ? 0 : static_cast<std::size_t>(-1); }

  void start(const std::vector<std::int64_t>& frames) override {
    started_ = true;
    frames_ = frames;
    const std::vector<std::string> basefiles = stage_files(round_);
    std::string inputs;
    for (const std::int64_t k : frames) inputs += stage_scene(round_, k) + "\n";
    write_whole(round_.scratch->at("inputs"), inputs);
    std::string joined;
    for (const std::string& login : used_) joined += (joined.empty() ? "" : ",") + login;
    std::vector<std::string> argv{round_.tools.parallel, "--will-cite", "--joblog", round_.scratch->at("joblog"),
                                  "--results", round_.scratch->at("out/{#}"), "-q"};
    if (!round_.options.jobs.empty()) argv.insert(argv.end(), {"-j", round_.options.jobs});
    argv.insert(argv.end(), {"-S", joined});
    if (!round_.options.ssh.empty()) argv.insert(argv.end(), {"--ssh", round_.options.ssh});
    // A frame that fails on one machine is tried on the others.
    argv.insert(argv.end(), {"--retries", std::to_string(used_.size())});
    for (const std::string& file : basefiles) argv.insert(argv.end(), {"--basefile", file});
    argv.insert(argv.end(), {"--transferfile", "{}", "--return", "{.}.png", "--cleanup", "sh", "-c", JOB, "sh",
                             "{//}", "{/}", ".povray-options", "::::", round_.scratch->at("inputs")});
    const std::string said = round_.scratch->at("parallel.out");
    Descriptor out(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) fail("cannot write " + said + ": " + system_reason());
    parallel_ = Child(ChildCall{argv, {}, out.get(), -1, SIGTERM});
  }

  int pace_ms() const override { return 200; }

  std::vector<AttemptEnd> poll() override {
    std::vector<AttemptEnd> out;
    const bool over = parallel_.poll();
    for (auto& [seq, attempt] : log_.fresh()) {
      if (seq < 1 || seq > frames_.size()) continue;
      const std::int64_t k = frames_[seq - 1];
      if (attempt.exitval == 0 && attempt.signal == 0 && !landed_[seq]) {
        landed_[seq] = true;
        AttemptEnd end(k, attempt.host);
        end.seconds = attempt.seconds;
        end.made = true;
        end.image = round_.scratch->at("s/f" + std::to_string(k) + ".png");
        out.push_back(std::move(end));
      }
      last_[seq] = attempt;
    }
    if (over && !reported_ && started_) {
      reported_ = finished_ = true;
      report_rest(out);
    }
    return out;
  }

  bool busy() const override { return started_ && !reported_; }

  // parallel does not tell which frame runs where until it ends.
  std::vector<Attempt> running() const override { return {}; }
  std::vector<std::int64_t> drop(const std::string&) override { return {}; }
  bool has_places() const override { return true; }

  void cancel() override {
    end_children(round_, {&parallel_});
    reported_ = true;
  }

  ~RemoteEngine() override { cleanup_.needed = !finished_ || !round_.failed.empty(); }

 private:
  // Once parallel ended: the frames that came back with no good image.
  void report_rest(std::vector<AttemptEnd>& out) {
    std::map<std::string, int> unreachable;
    for (std::size_t seq = 1; seq <= frames_.size(); ++seq) {
      if (landed_[seq]) continue;
      const std::int64_t k = frames_[seq - 1];
      const auto found = last_.find(seq);
      AttemptEnd end(k, found == last_.end() ? "" : found->second.host);
      if (found == last_.end()) {
        end.reason = "it was not run";
      } else if (found->second.exitval == 255) {
        end.reason = "ssh to " + found->second.host + " failed";
        ++unreachable[found->second.host];
      } else if (found->second.signal != 0) {
        end.reason = "povray on " + found->second.host + " was killed by signal " + std::to_string(found->second.signal);
      } else {
        end.reason = "povray on " + found->second.host + " exit status " + std::to_string(found->second.exitval);
      }
      const std::string output = round_.scratch->at("out/" + std::to_string(seq));
      end.output = read_small_file(output) + read_small_file(output + ".err");
      out.push_back(std::move(end));
    }
    for (const auto& [host, frames] : unreachable)
      complain("ssh to " + host + " failed during the run (exit status 255), and " + count_of(frames, "frame") +
               " rendered nowhere else");
  }

  Round& round_;
  std::vector<std::string> logins_, used_;
  JobLog log_;
  RemoteCleanup cleanup_;
  Child parallel_;
  bool started_ = false, reported_ = false, finished_ = false;
  std::vector<std::int64_t> frames_;
  std::map<std::size_t, bool> landed_;
  std::map<std::size_t, LogLine> last_;
};

}  // namespace

std::vector<std::string> ssh_command(const std::vector<std::string>& ssh, std::string login) {
  // "4/host": the count of jobs is parallel's, not ssh's.
  const auto slash = login.find('/');
  if (slash != std::string::npos && login.find_first_not_of("0123456789") == slash) login.erase(0, slash + 1);
  std::vector<std::string> argv;
  if (login.find(' ') != std::string::npos) {
    // A login in parallel's form "ssh -p 2222 host" is its own command.
    for (std::size_t at = 0;;) {
      at = login.find_first_not_of(' ', at);
      if (at == std::string::npos) break;
      const std::size_t end = std::min(login.find(' ', at), login.size());
      argv.push_back(login.substr(at, end - at));
      at = end;
    }
  } else {
    argv = ssh.empty() ? std::vector<std::string>{"ssh"} : ssh;
    argv.push_back(login);
  }
  argv[0] = find_program(argv[0]);
  return argv;
}

void remove_remote_scratch(RenderRun& run, const std::vector<std::string>& ssh,
                           const std::vector<std::string>& logins, const std::string& name) {
  Descriptor null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (const std::string& login : logins) {
    if (login == ":") continue;
    std::vector<std::string> argv = ssh_command(ssh, login);
    if (argv[0].empty()) continue;
    // The name is made of safe characters only: a remote shell reads it.
    argv.push_back("rm -rf -- " + name);
    Child child(ChildCall{argv, {}, null_fd.get(), null_fd.get()});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!child.poll() && std::chrono::steady_clock::now() < limit) run.signals->wait(100);
    if (!child.poll() || child.status() != 0)
      complain("could not remove " + name + " on " + login + " (" +
               (child.poll() ? describe_status(child.status()) : std::string("no answer in 15 s")) + ")");
  }
}


std::unique_ptr<Engine> remote_engine(Round& round) {
  const std::vector<std::string> logins = reachable_logins(round);
  std::vector<std::string> used = logins;
  for (const std::string& login : round.options.logins)
    if (login == ":") used.insert(used.begin(), login);
  if (used.empty()) {
    for (const std::int64_t k : round.todo) round.failed.emplace_back(k, "no machine could be reached");
    complain("no machine of -S could be reached; nothing was rendered");
    return nullptr;
  }
  return std::make_unique<RemoteEngine>(round, logins, used);
}

}  // namespace meridex
