#include "render/options_check.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/made.h"
#include "render/signals.h"

namespace meridex {

namespace {

// What the check scene says when povray stops on it: its options were read.
constexpr char MARK[] = "meridex-render checks povray's options";

// povray starts in about half a second; a check still going after this long
// is not waited for (the frames will show what is wrong).
constexpr auto CHECK_LIMIT = std::chrono::seconds(60);

// What a check's result rests on: povray's options and program, the ini
// files the options name (a word, or the value of a setting), and the
// povray.ini files povray reads besides them (the scene folder's,
// $POVINI's, the user's and the system's).
std::string check_inputs(const Round& round) {
  std::vector<std::string> argv{round.tools.povray};
  argv.insert(argv.end(), round.povray_options.begin(), round.povray_options.end());
  std::vector<std::string> ini_files{"povray.ini"};
  if (const char* povini = std::getenv("POVINI")) ini_files.emplace_back(povini);
  std::vector<std::string> folders{"/etc/povray"};
  if (const char* home = std::getenv("HOME")) folders.push_back(std::string(home) + "/.povray");
  for (const std::string& folder : folders) {
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
      ini_files.push_back((it->path() / "povray.ini").string());
  }
  std::sort(ini_files.begin() + 1, ini_files.end());
  for (const std::string& option : round.povray_options) {
    if (option.starts_with('+') || option.starts_with('-')) continue;
    ini_files.push_back(option.substr(option.find('=') + 1));
  }
  std::string extra;
  for (const std::string& file : ini_files) extra += file + "\n" + program_identity(file) + "\n";
  return command_inputs(argv, extra);
}

}  // namespace

void check_povray_options(Round& round) {
  if (round.povray_checked == nullptr || *round.povray_checked || round.tools.povray.empty()) return;
  *round.povray_checked = true;
  // A check that passed before on the same inputs passes again: povray's
  // start, half a second or more, is spared.
  const std::string inputs = check_inputs(round);
  if (round.made != nullptr && round.made->current("options-check", inputs, round.tools.povray)) return;
  const std::string scene = round.scratch->at("check.pov"), log = round.scratch->at("check.log");
  write_whole(scene, std::string("#error \"") + MARK + "\"\n");
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  // As a frame gets them, so that only the scene differs.
  ChildCall call;
  call.argv.push_back(round.tools.povray);
  call.argv.insert(call.argv.end(), round.povray_options.begin(), round.povray_options.end());
  call.argv.insert(call.argv.end(), {"+I" + scene, "+O" + round.scratch->at("check.png"), "+FN"});
  call.out = out.get();
  call.err = out.get();
  const std::string step = round.step;
  round.step = "checking povray's options";
  Child child(call);
  const auto limit = std::chrono::steady_clock::now() + CHECK_LIMIT;
  while (!child.poll()) {
    if (const int signal = round.signals->stop_signal()) {
      end_children(round, {&child});
      stop_run(round, signal);
    }
    if (std::chrono::steady_clock::now() > limit) {
      end_children(round, {&child});
      complain("povray took over 60 s to read its options; going on without checking them");
      round.step = step;
      return;
    }
    round.signals->wait(100);
  }
  round.step = step;
  const std::string output = read_small_file(log);
  // An animation renders each scene into several numbered images, none of
  // them at the name povray is given.
  if (const auto at = output.find("Rendering frame "); at != std::string::npos) {
    const std::string line = output.substr(at, output.find('\n', at) - at);
    fail("povray's options make an animation of each scene ('" + line +
         "'), but each frame is one image: leave out povray's animation options (+KFI, +KFF, +KC, "
         "Initial_Frame, Final_Frame, ...); nothing was rendered");
  }
  if (output.find(MARK) != std::string::npos) {
    if (round.made != nullptr) round.made->note("options-check", inputs, round.tools.povray, round.scratch->at("made"));
    return;
  }
  // No report at all is no sign of a wrong option: a full disk loses it.
  struct statvfs room {};
  if (output.empty() && ::statvfs(round.scratch->name().c_str(), &room) == 0 && room.f_bavail == 0)
    fail("no room left on the disk of the scene files: povray's report on a check of its options was lost "
         "(povray " + describe_status(child.status()) + "); nothing was rendered");
  const std::string headline = povray_headline(povray_lines(output));
  fail("povray cannot use the options given (povray " + describe_status(child.status()) + ")" +
       (headline.empty() ? "" : ": " + headline) + "; nothing was rendered");
}

}  // namespace meridex
