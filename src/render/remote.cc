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

struct Attempt {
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
  std::vector<std::pair<std::size_t, Attempt>> fresh() {
    std::vector<std::pair<std::size_t, Attempt>> out;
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
      Attempt a{f[1], std::strtod(f[3].c_str(), nullptr), std::atoi(f[6].c_str()), std::atoi(f[7].c_str())};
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
  RenderRun& run;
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
std::vector<std::string> reachable_logins(RenderRun& run) {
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

void render_remote(RenderRun& run) {
  const std::vector<std::string> logins = reachable_logins(run);
  std::vector<std::string> used = logins;
  for (const std::string& login : run.options.logins)
    if (login == ":") used.insert(used.begin(), login);
  if (used.empty()) {
    for (const std::int64_t k : run.todo) run.failed.emplace_back(k, "no machine could be reached");
    complain("no machine of -S could be reached; nothing was rendered");
    return;
  }
  // The machines are noted first, so that the run after a SIGKILL of this
  // one can remove what it left on them.
  std::string note;
  for (const std::string& word : run.tools.ssh) note += (note.empty() ? "" : " ") + word;
  note += "\n";
  for (const std::string& login : logins) note += login + "\n";
  write_whole(run.scratch->at("remote"), note);
  RemoteCleanup cleanup{run, logins};

  // Everything a machine needs goes into one folder, which it gets under
  // the same relative name.
  const std::string stage = run.scratch->at("s");
  std::error_code error;
  fs::create_directory(stage, error);
  if (error) fail("cannot make " + stage + ": " + error.message());
  std::string options;
  for (const std::string& option : run.povray_options) options += option + "\n";
  write_whole(stage + "/.povray-options", options);
  for (const std::string& path : run.options.includes) {
    const fs::path target = fs::path(stage) / fs::path(path).lexically_normal();
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::copy(path, target, fs::copy_options::recursive, error);
    if (error) fail("cannot copy " + path + " to send it with the frames: " + error.message());
  }
  // Included files go the same way, unless -i sent them already.
  for (const std::string& path : run.scene_includes) {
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
  std::string inputs;
  for (const std::int64_t k : run.todo) {
    const std::string scene = frame_file(run, k, ".pov");
    const std::string sent = stage + "/f" + std::to_string(k) + ".pov";
    if (::link(scene.c_str(), sent.c_str()) != 0) {
      fs::copy_file(scene, sent, error);
      if (error) fail("cannot copy " + scene + " to send it: " + error.message());
    }
    inputs += "./" + sent + "\n";
  }
  write_whole(run.scratch->at("inputs"), inputs);

  std::string joined;
  for (const std::string& login : used) joined += (joined.empty() ? "" : ",") + login;
  const std::string joblog = run.scratch->at("joblog");
  std::vector<std::string> argv{run.tools.parallel, "--will-cite", "--joblog", joblog, "--results",
                                run.scratch->at("out/{#}"), "-q"};
  if (!run.options.jobs.empty()) argv.insert(argv.end(), {"-j", run.options.jobs});
  argv.insert(argv.end(), {"-S", joined});
  if (!run.options.ssh.empty()) argv.insert(argv.end(), {"--ssh", run.options.ssh});
  // A frame that fails on one machine is tried on the others.
  argv.insert(argv.end(), {"--retries", std::to_string(used.size())});
  for (const std::string& file : basefiles) argv.insert(argv.end(), {"--basefile", file});
  argv.insert(argv.end(), {"--transferfile", "{}", "--return", "{.}.png", "--cleanup", "sh", "-c", JOB, "sh",
                           "{//}", "{/}", ".povray-options", "::::", run.scratch->at("inputs")});
  const std::string said = run.scratch->at("parallel.out");
  Descriptor out(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + said + ": " + system_reason());

  JobLog log(joblog);
  std::map<std::size_t, Attempt> last;
  auto take = [&] {
    for (auto& [seq, attempt] : log.fresh()) {
      if (seq < 1 || seq > run.todo.size()) continue;
      const std::int64_t k = run.todo[seq - 1];
      if (run.frames[static_cast<std::size_t>(k)].done) continue;
      std::string problem;
      const std::string image = run.scratch->at("s/f" + std::to_string(k) + ".png");
      if (attempt.exitval == 0 && attempt.signal == 0 && !accept_image(run, k, image, attempt.seconds,
                                                                       attempt.host, problem)) {
        attempt.exitval = -1;
      }
      last[seq] = attempt;
    }
  };
  {
    ChildCall call{argv, {}, out.get(), -1, SIGTERM};
    Child parallel(call);
    while (!parallel.poll()) {
      if (const int signal = run.signals->stop_signal()) {
        end_children(run, {&parallel});
        take();
        stop_run(run, signal);
      }
      run.signals->wait(200);
      take();
      show_progress(run, false);
    }
  }
  take();
  show_progress(run, true);

  std::map<std::string, int> unreachable;
  for (std::size_t seq = 1; seq <= run.todo.size(); ++seq) {
    const std::int64_t k = run.todo[seq - 1];
    if (run.frames[static_cast<std::size_t>(k)].done) continue;
    const auto found = last.find(seq);
    std::string reason;
    if (found == last.end()) {
      reason = "it was not run";
    } else if (found->second.exitval == 255) {
      reason = "ssh to " + found->second.host + " failed";
      ++unreachable[found->second.host];
    } else if (found->second.exitval == -1) {
      reason = "povray on " + found->second.host + " reported success, but no whole image came back";
    } else if (found->second.signal != 0) {
      reason = "povray on " + found->second.host + " was killed by signal " + std::to_string(found->second.signal);
    } else {
      reason = "povray on " + found->second.host + " exit status " + std::to_string(found->second.exitval);
    }
    const std::string output = run.scratch->at("out/" + std::to_string(seq));
    report_failed(run, k, reason, read_small_file(output) + read_small_file(output + ".err"));
  }
  for (const auto& [host, frames] : unreachable)
    complain("ssh to " + host + " failed during the run (exit status 255), and " + count_of(frames, "frame") +
             " rendered nowhere else");
  cleanup.needed = !run.failed.empty();
}

}  // namespace meridex
