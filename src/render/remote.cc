#include "render/remote.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <set>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/job_log.h"

namespace meridex {

namespace fs = std::filesystem;

namespace {

// The job, run by sh wherever parallel sends it: $1 the folder the run's
// files were sent to, $2 the scene to render there (fK.pov), $3 the file
// of povray options, one a line, $4 the name of this attempt's files,
// $5 "watch" when the attempt ends with its standard input, and povray's
// options for it (a band's rows). The result comes back on standard
// output, so that no connection is opened to fetch it: a line "SCENE
// STATUS BYTES", then that many bytes: the image when povray exited 0,
// else what povray said. 253 says that the run's files are not there (the
// machine did not take them), 255 that ssh failed: povray's own 253 and
// 255 are moved, so that neither is taken for povray's. An attempt is
// ended from outside by a file NAME.end: povray is ended whether it
// started before the file was made or after. Either way povray is killed
// at once: it then writes no part of an image, into a folder that may be
// being removed.
constexpr char JOB[] = R"(cd "$1" 2>/dev/null && [ -f "$2" ] && [ -f "$3" ] || exit 253
scene=$2
options=$3
name=$4
watch=$5
shift 5
while IFS= read -r option; do set -- "$@" "$option"; done <"$options"
exec 3<&0
povray "$@" "+I$scene" "+O$name.png" +FN >"$name.said" 2>&1 &
povray=$!
echo "$povray" >"$name.pid"
[ ! -f "$name.end" ] || kill -KILL "$povray"
watcher=
if [ "$watch" = watch ]; then
  { read -r _ <&3; kill -KILL "$povray" 2>/dev/null; } &
  watcher=$!
fi
wait "$povray"
status=$?
[ -z "$watcher" ] || kill "$watcher" 2>/dev/null
case $status in 253 | 255) status=254 ;; esac
back=$name.said
if [ "$status" -eq 0 ]; then
  back=$name.png
  [ -f "$back" ] || back=/dev/null
fi
bytes=$(wc -c <"$back") || exit 254
printf '%s %s %s\n' "$scene" "$status" $bytes && cat "$back" || exit 254
rm -f "$name.png" "$name.said" "$name.pid" "$name.end")";

// A word for a remote shell: quoted, whatever it holds.
std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

constexpr int NOT_TAKEN = 253;

std::vector<std::string> other_logins(const RenderOptions& options) {
  std::vector<std::string> out;
  for (const std::string& login : options.logins)
    if (login != ":") out.push_back(login);
  return out;
}

// The note "remote": the ssh command (for the reader; never run from it),
// then the logins that may hold the run's folder, one a line.
std::string remote_note(const std::vector<std::string>& ssh, const std::vector<std::string>& logins) {
  std::string note;
  for (const std::string& word : ssh) note += (note.empty() ? "" : " ") + word;
  note += "\n";
  for (const std::string& login : logins) note += login + "\n";
  return note;
}

// Removes what the run sent to the other machines, however it ends.
struct RemoteCleanup {
  Round& run;
  std::vector<std::string> logins;
  /// Each login's options that go through its master.
  std::vector<std::vector<std::string>> controls;
  bool needed = true;
  ~RemoteCleanup() {
    if (!needed) return;
    try {
      const std::vector<std::string> left =
          remove_remote_scratch(run, run.tools.ssh, logins, run.scratch->name(), controls,
                                "; the next meridex-render in this folder removes it");
      if (left.empty()) return;
      // The folder here is all that names what is left there: kept with
      // its notes, the next run finds it stale and removes both.
      write_whole(run.scratch->at("remote"), remote_note(run.tools.ssh, left));
      run.scratch->keep_notes({"owner", "remote"});
    } catch (const RenderFailure& failure) {
      complain(failure.message);
    }
  }
};

// One ssh connection per login for the whole run: a master whose socket
// in the scratch folder every later ssh call of that login goes through,
// so that a frame costs no key exchange. The scratch folder's name is
// short and of safe characters, and the calls run in its parent folder.
struct Reached {
  std::string login;
  /// Its cores, as nproc said; 1 when it did not say.
  unsigned cores = 1;
  /// ssh's options that go through the login's master.
  std::vector<std::string> control;
};

std::vector<std::string> control_options(const std::string& socket) {
  return {"-o", "ControlMaster=no", "-o", "ControlPath=" + socket};
}

// The login's ssh command with options put right after the program.
std::vector<std::string> ssh_through(const std::vector<std::string>& ssh, const std::string& login,
                                     const std::vector<std::string>& options) {
  std::vector<std::string> argv = ssh_command(ssh, login);
  if (argv[0].empty()) fail("cannot find the ssh command for " + login);
  argv.insert(argv.begin() + 1, options.begin(), options.end());
  return argv;
}

// The first 4 KiB a child left in a memory file.
std::string said_text(const Descriptor& said) {
  char buffer[4096];
  const ssize_t n = ::pread(said.get(), buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// The text a child left in a memory file, its last line only.
std::string last_said(const Descriptor& said) {
  std::string text = said_text(said);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

// A child for one of several machines (index of), its output and errors
// in a memory file.
struct Saying {
  std::size_t of;
  Descriptor said;
  Child child;
};

// Starts argv for machine `of`; what: "cannot ..." for a failure to.
Saying start_saying(std::size_t of, const std::vector<std::string>& argv, const std::string& what) {
  Descriptor said(::memfd_create("said", MFD_CLOEXEC));
  if (!said) fail(what + ": " + system_reason());
  Child child(ChildCall{argv, {}, said.get(), said.get()});
  return Saying{of, std::move(said), std::move(child)};
}

// Waits until every child ended or the limit passed, answering a stop.
void wait_all(Round& round, std::vector<Saying>& children, std::chrono::steady_clock::time_point limit) {
  for (;;) {
    check_stop(round);
    bool all = true;
    for (Saying& s : children) all = s.child.poll() && all;
    if (all || std::chrono::steady_clock::now() > limit) return;
    round.signals->wait(20);
  }
}

struct Master {
  std::string login;
  std::string socket;
  Descriptor said;
  Child child;
  bool up = false;
};

// Opens a master to every other machine at once and asks each for its
// cores through it; those that fail are named with ssh's own last line
// and left out, their masters ended.
std::vector<Reached> reach_logins(Round& run, std::vector<Master>& masters) {
  const std::vector<std::string> logins = other_logins(run.options);
  for (std::size_t i = 0; i < logins.size(); ++i) {
    Master m{logins[i], run.scratch->at("ssh-" + std::to_string(i)), {}, {}};
    std::vector<std::string> argv = ssh_through(
        run.tools.ssh, m.login,
        {"-o", "ControlMaster=yes", "-o", "ControlPath=" + m.socket, "-o", "ControlPersist=no", "-N"});
    m.said = Descriptor(::memfd_create("ssh", MFD_CLOEXEC));
    if (!m.said) fail("cannot try " + m.login + ": " + system_reason());
    ChildCall call{argv, {}, m.said.get(), m.said.get()};
    call.death_signal = SIGTERM;
    m.child = Child(call);
    masters.push_back(std::move(m));
  }
  // Up once its socket is there, which ssh makes after the login.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    check_stop(run);
    bool all = true;
    for (Master& m : masters) {
      struct stat socket {};
      m.up = m.up || (!m.child.poll() && ::stat(m.socket.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode));
      all = all && (m.up || m.child.poll());
    }
    if (all || std::chrono::steady_clock::now() > limit) break;
    run.signals->wait(20);
  }
  std::vector<Saying> probes;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    Master& m = masters[i];
    if (!m.up) continue;
    std::vector<std::string> argv = ssh_through(run.tools.ssh, m.login, control_options(m.socket));
    // Its cores, for its slots; a machine without nproc counts as one.
    argv.push_back("nproc 2>/dev/null || echo 1");
    probes.push_back(start_saying(i, argv, "cannot try " + m.login));
  }
  wait_all(run, probes, limit);
  std::vector<Reached> good;
  for (Master& m : masters) {
    if (m.up) continue;
    std::string why = m.child.poll() ? "ssh " + describe_status(m.child.status()) : "no answer in 30 s";
    if (const std::string text = last_said(m.said); !text.empty()) why += ": " + text;
    complain("ssh to " + m.login + " failed (" + why + "); its frames go to the other machines");
  }
  for (Saying& p : probes) {
    Master& m = masters[p.of];
    const std::string text = last_said(p.said);
    if (p.child.poll() && WIFEXITED(p.child.status()) && WEXITSTATUS(p.child.status()) == 0) {
      unsigned cores = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cores);
      good.push_back(Reached{m.login,
                             error == std::errc() && end == text.data() + text.size() && cores > 0
                                 ? std::min(cores, 4096U) : 1,
                             control_options(m.socket)});
      continue;
    }
    m.up = false;
    std::string why = p.child.poll() ? "ssh " + describe_status(p.child.status()) : "no answer in 30 s";
    if (!text.empty()) why += ": " + text;
    complain("ssh to " + m.login + " failed (" + why + "); its frames go to the other machines");
  }
  // Those left out keep no connection.
  std::vector<Child*> ended;
  for (Master& m : masters)
    if (!m.up) ended.push_back(&m.child);
  end_children(run, ended);
  return good;
}

// Ends the masters, within end_children's bound.
struct Masters {
  RenderRun& run;
  std::vector<Master> list;
  ~Masters() {
    std::vector<Child*> all;
    for (Master& m : list) all.push_back(&m.child);
    end_children(run, all);
  }
};

// Frame k's scene in the stage, linked afresh: the scene file may have
// been replaced since it was last put there.
void stage_scene(Round& round, std::int64_t k) {
  const std::string scene = frame_file(round, k, ".pov");
  const std::string staged = round.scratch->at("s/f" + std::to_string(k) + ".pov");
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) fail("cannot replace " + staged + ": " + system_reason());
  if (::link(scene.c_str(), staged.c_str()) != 0) copy_file(scene, staged);
}

// Puts everything a machine needs into the stage folder, which it gets
// under the same relative name: povray's options, the -i files, the files
// the scenes include and the scenes of the frames to render.
void stage_files(Round& round) {
  const std::string stage = round.scratch->at("s");
  std::error_code error;
  fs::create_directory(stage, error);
  if (error) fail("cannot make " + stage + ": " + error.message());
  std::string options;
  for (const std::string& option : round.povray_options) options += option + "\n";
  write_whole(stage + "/.povray-options", options);
  const auto copy_in = [&](const std::string& path) {
    const fs::path target = fs::path(stage) / fs::path(path).lexically_normal();
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::copy(path, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) fail("cannot copy " + path + " to send it with the frames: " + error.message());
  };
  for (const std::string& path : round.scene_includes) copy_in(path);
  for (const std::string& path : round.options.includes) copy_in(path);
  for (const std::int64_t k : round.todo) stage_scene(round, k);
}

// The slots of a login: "N/host" says; else -j, a number or a share of
// the login's cores; else its cores.
unsigned login_slots(const RenderOptions& options, const std::string& login, unsigned cores) {
  const auto slash = login.find('/');
  if (slash != std::string::npos && slash > 0 && login.find_first_not_of("0123456789") == slash)
    return slots_for(login.substr(0, slash), cores);
  return login == ":" ? local_slots(options) : slots_for(options.jobs, cores);
}

// One GNU parallel per login, fed the names of the scenes to render
// through a pipe on its standard input as slots free up, so that which
// frame runs where is known, a login can be dropped with its frames, and
// a frame that failed on one login is tried on another. The run's files
// go to each machine once, ahead of its frames, and the images come back
// on the jobs' standard output: a frame costs one session on the login's
// master connection.
class RemoteEngine : public Engine {
 public:
  RemoteEngine(Round& round, const std::vector<Reached>& reached, bool here, std::vector<Master> masters)
      : round_(round), masters_{round, std::move(masters)}, cleanup_{round, {}, {}} {
    if (here) logins_.emplace_back(":", login_slots(round.options, ":", 1));
    for (const Reached& r : reached) {
      logins_.emplace_back(r.login, login_slots(round.options, r.login, r.cores));
      logins_.back().control = r.control;
      cleanup_.logins.push_back(r.login);
      cleanup_.controls.push_back(r.control);
    }
    // The machines are noted first, so that the run after a SIGKILL of
    // this one can remove what it left on them.
    write_whole(round.scratch->at("remote"), remote_note(round.tools.ssh, cleanup_.logins));
    send_stage();
  }

  // Each parallel, its input ended, finishes; a bounded wait for that,
  // then what is left on the machines goes whatever happened.
  ~RemoteEngine() override {
    std::vector<Child*> left;
    for (Login& l : logins_) {
      l.feed.reset();
      if (l.parallel.running()) left.push_back(&l.parallel);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool all = false; !all && round_.signals->stop_signal() == 0 && std::chrono::steady_clock::now() < limit;) {
      all = true;
      for (Child* child : left) all = child->poll() && all;
      if (!all) round_.signals->wait(50);
    }
    end_children(round_, left);
    for (Login& l : logins_) relay(l);
  }

  // One job more than its slots waits in each parallel's input while
  // frames are to come: parallel notes an attempt that ended only once it
  // has the next one, or its input has ended.
  std::size_t room() const override {
    // With the last login lost, the frames still to come fail at once.
    if (!lost_why_.empty() && !has_places()) return std::numeric_limits<std::size_t>::max();
    std::size_t free = 0;
    for (std::size_t i = 0; i < logins_.size(); ++i) free += free_slots(i, no_more_ ? 0 : 1);
    return free > pending_.size() ? free - pending_.size() : 0;
  }

  void start(const std::vector<std::int64_t>& frames) override {
    // The machines have the frames' files as they were sent: a frame whose
    // scene or includes changed since goes with them sent again, so that
    // what it renders is what the loop noted at its start.
    bool changed = false;
    for (const std::int64_t k : frames) {
      const auto sent = sent_stamps_.find(k);
      changed = changed || sent == sent_stamps_.end() ||
                sent->second != stamps_of(round_.frames[static_cast<std::size_t>(k)].reads);
    }
    if (changed) send_stage();
    pending_.insert(pending_.end(), frames.begin(), frames.end());
    dispatch();
    if (!lost_why_.empty() && !has_places()) fail_pending();
  }

  bool takes_bands() const override { return true; }

  // A band runs beside parallel, on the login with the most free slots:
  // through the login's master, or here in the stage, its standard input
  // a pipe held open; the band ends when that closes.
  void start_band(std::int64_t k, Band band) override {
    std::size_t best = logins_.size();
    for (std::size_t i = 0; i < logins_.size(); ++i)
      if (free_slots(i, 0) > 0 && (best == logins_.size() || free_slots(i, 0) > free_slots(best, 0))) best = i;
    if (best == logins_.size()) fail("no slot is free for a band of frame " + std::to_string(k));
    const Login& l = logins_[best];
    const std::string name = "f" + std::to_string(k) + "_r" + std::to_string(band.first);
    std::vector<std::string> job{"./" + round_.scratch->at("s"), "f" + std::to_string(k) + ".pov", ".povray-options",
                                 name, "watch"};
    for (std::string& option : band_options(band)) job.push_back(std::move(option));
    std::vector<std::string> argv;
    if (l.given == ":") {
      argv = {find_program("sh"), "-c", JOB, "sh"};
      argv.insert(argv.end(), job.begin(), job.end());
    } else {
      argv = ssh_through(round_.tools.ssh, l.given, l.control);
      std::string command = "sh -c " + shell_word(JOB) + " sh";
      for (const std::string& word : job) command += " " + shell_word(word);
      argv.push_back(command);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot start a band of frame " + std::to_string(k) + ": " + system_reason());
    Descriptor read_end(fds[0]);
    BandJob b{k, band, best, {}, Descriptor(fds[1]), round_.scratch->at(name + ".out"), std::chrono::steady_clock::now()};
    const Descriptor out = open_output(b.output, O_WRONLY | O_CREAT | O_TRUNC);
    const Descriptor errors = open_output(b.output + ".err", O_WRONLY | O_CREAT | O_TRUNC);
    ChildCall call{argv, {}, out.get(), errors.get(), SIGTERM};
    call.in = read_end.get();
    b.child = Child(call);
    bands_.push_back(std::move(b));
  }

  // A band ends with its child (over ssh its session closes, and the job
  // there ends povray); a whole frame through a file that its job heeds,
  // and is then let go by without a word.
  void end_attempt(std::int64_t k, Band band) override {
    if (!band.whole()) {
      for (auto it = bands_.begin(); it != bands_.end(); ++it) {
        if (it->k != k || !(it->band == band)) continue;
        end_band(it);
        return;
      }
      return;
    }
    for (Login& l : logins_) {
      if (l.dead || !l.in_flight.contains(k) || l.ending.contains(k)) continue;
      l.ending.insert(k);
      const std::string name = l.job_names[k];
      const std::string stage = round_.scratch->at("s");
      if (l.given == ":") {
        write_whole(stage + "/" + name + ".end", "");
        const std::string pid = read_small_file(stage + "/" + name + ".pid");
        pid_t p = 0;
        if (parse_number(pid.substr(0, pid.find('\n')), p) && p > 1) ::kill(p, SIGKILL);
        return;
      }
      // Names of the run's own, of safe characters: a remote shell reads them.
      std::vector<std::string> argv = ssh_through(round_.tools.ssh, l.given, l.control);
      argv.push_back("cd ./" + stage + " && : >" + name + ".end && { [ ! -f " + name + ".pid ] || kill -KILL \"$(cat " +
                     name + ".pid)\"; }");
      enders_.push_back(start_saying(0, argv, "cannot end frame " + std::to_string(k) + " on " + l.name));
      return;
    }
  }

  int pace_ms() const override { return 200; }

  std::vector<AttemptEnd> poll() override {
    std::vector<AttemptEnd> out;
    std::erase_if(enders_, [](Saying& s) { return s.child.poll(); });
    for (auto it = bands_.begin(); it != bands_.end();) {
      if (!it->child.poll()) {
        ++it;
        continue;
      }
      out.push_back(band_ended(*it));
      it = bands_.erase(it);
    }
    for (std::size_t i = 0; i < logins_.size(); ++i) {
      Login& l = logins_[i];
      if (l.dead || !l.log) continue;
      const bool over = l.parallel.poll();
      for (const LoggedAttempt& a : l.log->fresh()) {
        if (a.seq < 1 || a.seq > l.sent.size() || !l.in_flight.contains(l.sent[a.seq - 1])) continue;
        if (job_ended(i, a, out)) break;
      }
      if (!l.dead && over && !l.in_flight.empty())
        lose(i, "GNU parallel for " + l.name + " ended (" + describe_status(l.parallel.status()) + ")");
      else if (over)
        relay(l);
    }
    dispatch();
    // The frames left when the last login was lost fail with its reason.
    for (AttemptEnd& end : lost_) out.push_back(std::move(end));
    lost_.clear();
    return out;
  }

  bool busy() const override {
    if (!pending_.empty() || !lost_.empty() || !bands_.empty()) return true;
    for (const Login& l : logins_)
      if (!l.dead && !l.in_flight.empty()) return true;
    return false;
  }

  std::vector<Attempt> running() const override {
    std::vector<Attempt> out;
    for (const Login& l : logins_)
      if (!l.dead)
        for (const auto& [k, since] : l.in_flight) out.push_back(Attempt{k, l.name, since});
    for (const BandJob& b : bands_) out.push_back(Attempt{b.k, logins_[b.login].name, b.start, b.band});
    return out;
  }

  std::vector<std::int64_t> drop(const std::string& place) override {
    std::vector<std::int64_t> back;
    for (Login& l : logins_) {
      if (l.dead || l.name != place) continue;
      for (const auto& [k, since] : l.in_flight)
        if (!l.ending.contains(k)) back.push_back(k);
      l.in_flight.clear();
      l.ending.clear();
      l.dead = true;
      l.feed.reset();
      end_children(round_, {&l.parallel});
      for (auto it = bands_.begin(); it != bands_.end();) {
        if (&logins_[it->login] != &l) {
          ++it;
          continue;
        }
        back.push_back(it->k);
        it = end_band(it);
      }
    }
    // With no login left, what waited comes back too.
    if (!has_places()) {
      back.insert(back.end(), pending_.begin(), pending_.end());
      pending_.clear();
    }
    return back;
  }

  bool has_places() const override {
    for (const Login& l : logins_)
      if (!l.dead) return true;
    return false;
  }

  void no_more() override {
    no_more_ = true;
    dispatch();
  }

  void hold() override {
    pending_.clear();
    no_more();
  }

  void cancel() override {
    std::vector<Child*> all;
    for (Login& l : logins_) {
      l.feed.reset();
      if (l.parallel.running()) all.push_back(&l.parallel);
    }
    for (BandJob& b : bands_) all.push_back(&b.child);
    end_children(round_, all);
    bands_.clear();
    for (Login& l : logins_) l.dead = true;
    pending_.clear();
  }

 private:
  struct Login {
    Login(std::string login, unsigned n) : given(std::move(login)), slots(n) {
      // The place's name: the login without parallel's "N/".
      const auto slash = given.find('/');
      name = slash != std::string::npos && given.find_first_not_of("0123456789") == slash ? given.substr(slash + 1)
                                                                                         : given;
    }
    /// As -S gave it, and as the place is named.
    std::string given, name;
    unsigned slots = 1;
    bool dead = false;
    Child parallel;
    Descriptor feed;
    /// parallel's runs for this login so far: each has its own log.
    int generation = 0;
    std::unique_ptr<JobLog> log;
    std::string results;
    /// ssh's options that go through the login's master.
    std::vector<std::string> control;
    /// The frame of each job sent to this run of parallel, by sequence
    /// number - 1.
    std::vector<std::int64_t> sent;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> in_flight;
    /// What names each frame's files in its job (JOB's $4), the tag of
    /// this run of parallel in it, and the frames being ended (end_attempt).
    std::map<std::int64_t, std::string> job_names;
    std::string tag;
    std::set<std::int64_t> ending;
    /// The file of this run of parallel's standard error, how much of it
    /// was shown, and whether a reason given already says what it says.
    std::string errors;
    std::size_t relayed = 0;
    bool explained = false;
  };

  /// A band of a frame under way beside parallel, on login `login`.
  struct BandJob {
    std::int64_t k;
    Band band;
    std::size_t login;
    Child child;
    /// Held open: the band ends when it closes.
    Descriptor input;
    /// What its job sends back.
    std::string output;
    std::chrono::steady_clock::time_point start;
  };

  // Stages the round's files afresh and sends them to every machine in use,
  // all at once, noting the frames' stamps as they were before; a machine
  // that cannot take them is lost with rsync's reason.
  void send_stage() {
    for (const std::int64_t k : round_.todo)
      sent_stamps_[k] = stamps_of(round_.frames[static_cast<std::size_t>(k)].reads);
    stage_files(round_);
    std::vector<Saying> sends;
    for (std::size_t i = 0; i < logins_.size(); ++i) {
      Login& l = logins_[i];
      if (l.dead || l.given == ":") continue;
      std::vector<std::string> ssh = ssh_through(round_.tools.ssh, l.given, l.control);
      const std::string host = ssh.back();
      ssh.pop_back();
      std::string shell;
      for (const std::string& word : ssh) shell += (shell.empty() ? "" : " ") + word;
      // No times kept: each file sent again differs from the one there by
      // its time, so none is skipped as unchanged.
      const std::vector<std::string> argv{round_.tools.rsync, "-rR", "--timeout=60", "-e",
                                          shell, "--", round_.scratch->at("s"), host + ":"};
      sends.push_back(start_saying(i, argv, "cannot send the run's files to " + l.name));
    }
    // rsync ends a transfer that makes no progress for 60 s; the whole has
    // a bound of its own.
    wait_all(round_, sends, std::chrono::steady_clock::now() + std::chrono::minutes(30));
    for (Saying& s : sends) {
      if (s.child.poll() && s.child.status() == 0) continue;
      if (!s.child.poll()) end_children(round_, {&s.child});
      std::string why = transfer_reason(said_text(s.said));
      if (why.empty()) why = s.child.poll() ? "rsync " + describe_status(s.child.status()) : "no answer in 30 min";
      lose(s.of, logins_[s.of].name + " could not take the run's files: " + why, true);
    }
  }

  // Why login l no longer has the run's files: a system's reason in what
  // the job said on its standard error, or the folder missing.
  std::string not_taken(const Login& l, const LoggedAttempt& a) const {
    const std::string output = l.results + "/" + std::to_string(a.seq);
    const std::string why = transfer_reason(read_small_file(output + ".err"));
    return why.empty() ? "the folder sent for the run is not there" : why;
  }

  // parallel's own standard error, shown once its run or its login is
  // over, unless a reason given already says it.
  void relay(Login& l) {
    if (l.errors.empty()) return;
    const std::string text = read_small_file(l.errors);
    if (text.size() > l.relayed && !l.explained) {
      if (round_.progress_shown) std::fputs("\r\033[K", stderr);
      std::fflush(stdout);
      std::fwrite(text.data() + l.relayed, 1, text.size() - l.relayed, stderr);
    }
    l.relayed = std::max(l.relayed, text.size());
  }

  // A job of login i that parallel logged: the frame it sent back lands;
  // without one, it failed, or, when ssh failed or the machine did not
  // have the run's files, goes back to wait with the login lost. Returns
  // whether the login was lost.
  bool job_ended(std::size_t i, const LoggedAttempt& a, std::vector<AttemptEnd>& out) {
    Login& l = logins_[i];
    const std::int64_t k = l.sent[a.seq - 1];
    l.in_flight.erase(k);
    if (l.ending.erase(k) != 0) return false;
    const std::string output = l.results + "/" + std::to_string(a.seq);
    std::string text;
    read_file(output, text);
    const std::vector<SentBack> back = read_sent_back(text);
    if (!back.empty() && back.front().k == k) {
      ended(i, k, a.seconds, back.front().status, 0, back.front().bytes, out);
      return false;
    }
    if (a.exitval == 255 || a.exitval == NOT_TAKEN) {
      // ssh's own failure, or a machine that cannot take the run's files
      // (a home read-only or full): every frame would fail there the same
      // way, so the login goes, its frames to the others.
      pending_.push_front(k);
      if (a.exitval == 255)
        lose(i, "ssh to " + l.name + " failed during the run (exit status 255)");
      else
        lose(i, l.name + " could not take the run's files: " + not_taken(l, a), true);
      return true;
    }
    ended(i, k, a.seconds, a.exitval, a.signal, read_small_file(output + ".err"), out);
    return false;
  }

  // An attempt at frame k on login i that ended: with status 0 its image
  // is bytes; otherwise bytes are what was said, and the frame is tried on
  // another machine before it counts as failed.
  void ended(std::size_t i, std::int64_t k, double seconds, int status, int signal, std::string_view bytes,
             std::vector<AttemptEnd>& out) {
    Login& l = logins_[i];
    AttemptEnd end(k, l.name);
    end.seconds = seconds;
    end.image = round_.scratch->at("s/f" + std::to_string(k) + ".png");
    if (status == 0 && signal == 0) {
      // No bytes: povray said it made an image that is not there, which
      // the taking finds.
      ::unlink(end.image.c_str());
      if (!bytes.empty()) write_whole(end.image, bytes);
      end.made = true;
      out.push_back(std::move(end));
      return;
    }
    tried_[k].insert(i);
    for (std::size_t j = 0; j < logins_.size(); ++j)
      if (!logins_[j].dead && !tried_[k].contains(j)) {
        pending_.push_front(k);
        return;
      }
    end.reason = "povray on " + l.name + " " +
                 (signal != 0 ? "was killed by signal " + std::to_string(signal)
                              : "exit status " + std::to_string(status));
    end.output = bytes;
    out.push_back(std::move(end));
  }

  // A login that failed: named, its parallel ended, its frames to the
  // others; with none left they fail with its reason, those still to come
  // too. explained: why says what parallel said.
  void lose(std::size_t i, const std::string& why, bool explained = false) {
    Login& l = logins_[i];
    // Its bands fail with it: their frames' other bands are ended by the
    // loop, and the frames are not started again behind its back.
    for (auto it = bands_.begin(); it != bands_.end();) {
      if (it->login != i) {
        ++it;
        continue;
      }
      AttemptEnd end(it->k, l.name);
      end.band = it->band;
      end.reason = why;
      lost_.push_back(std::move(end));
      it = end_band(it);
    }
    std::vector<std::int64_t> back = drop(l.name);
    pending_.insert(pending_.begin(), back.begin(), back.end());
    l.explained = explained;
    relay(l);
    complain(why + (has_places() ? "; its frames go to the other machines" : ""));
    if (has_places()) return;
    lost_place_ = l.name;
    lost_why_ = why;
    fail_pending();
  }

  // Ends a band's child (over ssh, povray there with it) and removes its
  // files; the band after it.
  std::list<BandJob>::iterator end_band(std::list<BandJob>::iterator it) {
    end_children(round_, {&it->child});
    ::unlink(it->output.c_str());
    ::unlink((it->output + ".err").c_str());
    return bands_.erase(it);
  }

  // Login i's slots not taken by a frame or a band, with extra more.
  std::size_t free_slots(std::size_t i, std::size_t extra) const {
    const Login& l = logins_[i];
    if (l.dead) return 0;
    std::size_t used = l.in_flight.size();
    for (const BandJob& b : bands_) used += b.login == i ? 1 : 0;
    return used < l.slots + extra ? l.slots + extra - used : 0;
  }

  // A band's end, from what its job sent back.
  AttemptEnd band_ended(const BandJob& b) {
    const std::string& place = logins_[b.login].name;
    AttemptEnd end(b.k, place);
    end.band = b.band;
    end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - b.start).count();
    end.image = round_.scratch->at("s/f" + std::to_string(b.k) + "_r" + std::to_string(b.band.first) + ".png");
    std::string text;
    read_file(b.output, text);
    const std::vector<SentBack> back = read_sent_back(text);
    const int status = b.child.status();
    if (!back.empty() && back.front().k == b.k && back.front().status == 0) {
      ::unlink(end.image.c_str());
      if (!back.front().bytes.empty()) write_whole(end.image, back.front().bytes);
      end.made = true;
    } else if (!back.empty() && back.front().k == b.k) {
      end.reason = "povray on " + place + " exit status " + std::to_string(back.front().status);
      end.output = back.front().bytes;
    } else {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      end.reason = code == 255        ? "ssh to " + place + " failed during the run (exit status 255)"
                   : code == NOT_TAKEN ? place + " could not take the run's files"
                                       : "the band's job on " + place + " " + describe_status(status);
      end.output = read_small_file(b.output + ".err");
    }
    ::unlink(b.output.c_str());
    ::unlink((b.output + ".err").c_str());
    return end;
  }

  void fail_pending() {
    for (const std::int64_t k : pending_) {
      AttemptEnd end(k, lost_place_);
      end.reason = lost_why_;
      lost_.push_back(std::move(end));
    }
    pending_.clear();
  }

  // Sends the waiting frames to logins with room, each to one it was not
  // tried on; once no frame is to come, a login's input ends, so that its
  // parallel notes what ended and finishes.
  void dispatch() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      Login* best = nullptr;
      for (std::size_t i = 0; i < logins_.size(); ++i) {
        Login& l = logins_[i];
        // A parallel whose input ended finishes what it has before the
        // login gets another.
        if (l.dead || free_slots(i, 1) == 0 || tried_[*it].contains(i) ||
            (!l.feed && l.parallel.running()))
          continue;
        if (best == nullptr || l.slots - std::min<std::size_t>(l.slots, l.in_flight.size()) >
                                   best->slots - std::min<std::size_t>(best->slots, best->in_flight.size()))
          best = &l;
      }
      if (best == nullptr) {
        ++it;
        continue;
      }
      send(*best, *it);
      it = pending_.erase(it);
    }
    if (no_more_ && pending_.empty())
      for (Login& l : logins_) l.feed.reset();
  }

  void send(Login& l, std::int64_t k) {
    if (!l.feed) begin(l);
    const std::string scene = "f" + std::to_string(k) + ".pov\n";
    write_all(l.feed.get(), scene, "the input of GNU parallel for " + l.name);
    l.sent.push_back(k);
    l.job_names[k] = "f" + std::to_string(k) + "_" + l.tag + "_" + std::to_string(l.sent.size());
    l.in_flight.emplace(k, std::chrono::steady_clock::now());
  }

  // A run of parallel for the login, reading frames from a pipe.
  void begin(Login& l) {
    relay(l);
    const std::string tag = std::to_string(&l - logins_.data()) + "-" + std::to_string(l.generation++);
    l.tag = tag;
    const std::string joblog = round_.scratch->at("joblog-" + tag);
    l.results = round_.scratch->at("out-" + tag);
    l.log = std::make_unique<JobLog>(joblog);
    l.sent.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot start GNU parallel: " + system_reason());
    Descriptor read_end(fds[0]);
    l.feed = Descriptor(fds[1]);
    std::vector<std::string> argv{round_.tools.parallel, "--will-cite", "--joblog", joblog, "--results",
                                  l.results + "/{#}", "-q", "-j", std::to_string(l.slots), "-S", l.given};
    // This machine renders in the stage itself. Elsewhere every ssh that
    // parallel starts goes through the login's master (its options are
    // words without a space or quote).
    if (l.given != ":") {
      std::string control;
      for (const std::string& word : l.control) control += " " + word;
      const std::string ssh = round_.options.ssh.empty() ? "ssh" : round_.options.ssh;
      std::string login = l.given;
      if (const auto space = login.find(' '); space != std::string::npos) login.insert(space, control);
      argv[argv.size() - 1] = login;
      argv.insert(argv.end(), {"--ssh", ssh + control});
    }
    argv.insert(argv.end(), {"sh", "-c", JOB, "sh", "./" + round_.scratch->at("s"), "{}", ".povray-options",
                             "{.}_" + tag + "_{#}", "-"});
    const std::string said = round_.scratch->at("parallel-" + tag + ".out");
    Descriptor out(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) fail("cannot write " + said + ": " + system_reason());
    l.errors = round_.scratch->at("parallel-" + tag + ".err");
    l.relayed = 0;
    const Descriptor errors = open_output(l.errors, O_WRONLY | O_CREAT | O_TRUNC);
    ChildCall call{argv, {}, out.get(), errors.get(), SIGTERM};
    call.in = read_end.get();
    l.parallel = Child(call);
  }

 private:
  Round& round_;
  // Ended after the cleanup, which goes through them.
  Masters masters_;
  RemoteCleanup cleanup_;
  std::vector<Login> logins_;
  std::deque<std::int64_t> pending_;
  std::map<std::int64_t, std::set<std::size_t>> tried_;
  /// The stamps of each frame's files when the stage last went out.
  std::map<std::int64_t, std::vector<InputStamp>> sent_stamps_;
  std::list<BandJob> bands_;
  /// The calls that end whole frames on other machines.
  std::vector<Saying> enders_;
  std::vector<AttemptEnd> lost_;
  /// The last login lost, and why: what the frames left fail with.
  std::string lost_place_, lost_why_;
  bool no_more_ = false;
};

}  // namespace

std::string transfer_reason(std::string_view said) {
  std::string first;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    std::string_view line = said.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("rsync: ")) continue;
    // "rsync: [ROLE] WHAT: REASON (ERRNO)": the system's words.
    const std::size_t open = line.rfind(" (");
    if (open != std::string_view::npos && line.ends_with(')') && open + 3 < line.size() &&
        line.substr(open + 2, line.size() - open - 3).find_first_not_of("0123456789") == std::string_view::npos) {
      const std::size_t colon = line.rfind(": ", open);
      if (colon != std::string_view::npos && colon > 5) return std::string(line.substr(colon + 2, open - colon - 2));
    }
    if (first.empty()) first = line.substr(7);
  }
  return first;
}

std::vector<SentBack> read_sent_back(std::string_view output) {
  std::vector<SentBack> out;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t nl = output.find('\n', at);
    if (nl == std::string_view::npos) break;
    const std::string_view line = output.substr(at, nl - at);
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos) break;
    const std::string_view scene = line.substr(0, space1);
    SentBack back;
    std::size_t bytes = 0;
    if (!scene.starts_with('f') || !scene.ends_with(".pov") ||
        !parse_number(scene.substr(1, scene.size() - 5), back.k) || back.k < 0 ||
        !parse_number(line.substr(space1 + 1, space2 - space1 - 1), back.status) ||
        !parse_number(line.substr(space2 + 1), bytes) || bytes > output.size() - nl - 1)
      break;
    back.bytes = output.substr(nl + 1, bytes);
    out.push_back(std::move(back));
    at = nl + 1 + bytes;
  }
  return out;
}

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

std::vector<std::string> remove_remote_scratch(RenderRun& run, const std::vector<std::string>& ssh,
                                               const std::vector<std::string>& logins, const std::string& name,
                                               const std::vector<std::vector<std::string>>& controls,
                                               const std::string& then) {
  Descriptor null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  struct Removal {
    std::string login;
    Child child;
  };
  std::vector<Removal> removals;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    const std::string& login = logins[i];
    if (login == ":") continue;
    std::vector<std::string> argv = ssh_command(ssh, login);
    if (argv[0].empty()) continue;
    if (i < controls.size()) argv.insert(argv.begin() + 1, controls[i].begin(), controls[i].end());
    // The name is made of safe characters only: a remote shell reads it.
    argv.push_back("rm -rf -- " + name);
    removals.push_back(Removal{login, Child(ChildCall{argv, {}, null_fd.get(), null_fd.get()})});
  }
  // All machines at once, within one bound: a short one after a stop,
  // which must be over within 3 s.
  const int seconds = run.signals->stop_signal() != 0 ? 1 : 10;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    bool all = true;
    for (Removal& r : removals) all = r.child.poll() && all;
    if (all || std::chrono::steady_clock::now() >= limit) break;
    run.signals->wait(50);
  }
  std::vector<std::string> left;
  for (Removal& r : removals)
    if (!r.child.poll() || r.child.status() != 0) {
      complain("could not remove " + name + " on " + r.login + " (" +
               (r.child.poll() ? describe_status(r.child.status()) : "no answer in " + std::to_string(seconds) + " s") +
               ")" + then);
      left.push_back(r.login);
    }
  return left;
}


std::unique_ptr<Engine> remote_engine(Round& round) {
  std::vector<Master> masters;
  const std::vector<Reached> reached = reach_logins(round, masters);
  bool here = false;
  for (const std::string& login : round.options.logins) here = here || login == ":";
  if (reached.empty() && !here) {
    for (const std::int64_t k : round.todo) round.failed.emplace_back(k, "no machine could be reached");
    complain("no machine of -S could be reached; nothing was rendered");
    return nullptr;
  }
  return std::make_unique<RemoteEngine>(round, reached, here, std::move(masters));
}

}  // namespace meridex
