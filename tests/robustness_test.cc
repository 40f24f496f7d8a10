// Inputs that push meridex to its limits, generated here rather than
// committed: long chains of symbols, huge tables, failing reads and writes,
// long names. Each must end with the right output or a clear report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "run_binary.h"

namespace meridex {

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Robustness, MillionLinkChainOfSymbolsIsEvaluatedWithoutStackOverflow) {
  TempDir dir;
  std::string definitions = "num_scenes = 2\n";
  const int links = 1000000;
  for (int i = 1; i < links; ++i)
    definitions += "a" + std::to_string(i) + " = a" + std::to_string(i + 1) + "\n";
  definitions += "a" + std::to_string(links) + " = a" + std::to_string(links) + " + 1\n";
  write_file(dir.path / "scene.var", definitions);
  write_file(dir.path / "scene.pov", "@a1@\n");
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.path / "scene_0.pov"), "1.000000\n");
  EXPECT_EQ(read_file(dir.path / "scene_1.pov"), "2.000000\n");
}

TEST(Robustness, MillionNamesInAscendingOrderAreReadCheckedAndUsed) {
  TempDir dir;
  std::string definitions = "num_scenes = 1\n";
  const int names = 1000000;
  char name[16];
  for (int i = 0; i < names; ++i) {
    std::snprintf(name, sizeof name, "n%07d", i);
    definitions += std::string(name) + " = " + std::to_string(i % 1000) + "\n";
  }
  // The last definition refers to the first, checked by name order.
  definitions += "zz = n0000000 + n0999999 + missing\n";
  write_file(dir.path / "scene.var", definitions);
  write_file(dir.path / "scene.pov", "@n0999999@ @n0000001@\n");
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.out, "\nmissing in definition of zz\nscene.var: Symbol not defined\n");
  EXPECT_EQ(run.status, 1);

  definitions.resize(definitions.rfind("zz ="));
  write_file(dir.path / "scene.var", definitions);
  run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(dir.path / "scene_0.pov"), "999.000000 1.000000\n");
}

TEST(Robustness, AnOutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  write_file(dir.path / "scene.var", "num_scenes = 2\n");
  write_file(dir.path / "scene.pov", "frame\n");
  fs::create_symlink("/dev/full", dir.path / "scene_1.pov");
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.out, "\nscene_1.pov\nscene.pov: File system error\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(dir.path / "scene_0.pov"), "frame\n");
}

TEST(Robustness, InputsThatOpenButCannotBeReadAreReportedNotLoopedOn) {
  TempDir dir;
  fs::create_directory(dir.path / "scene.pov");
  write_file(dir.path / "scene.var", "num_scenes = 1\n");
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.out, "\nscene.pov\nscene.pov: File system error on line 1\n");
  EXPECT_EQ(run.status, 1);

  fs::create_directory(dir.path / "defs.var");
  write_file(dir.path / "defs.pov", "x\n");
  run = run_binary(dir.path, {"defs"});
  EXPECT_EQ(run.out, "\ndefs.var\ndefs.var: File system error\n");
  EXPECT_EQ(run.status, 1);

  // A number file that cannot be read gives no number: the value stays.
  fs::create_directory(dir.path / "numbers");
  write_file(dir.path / "nums.var", "num_scenes = 2\np = # numbers\n");
  write_file(dir.path / "nums.pov", "@p@\n");
  run = run_binary(dir.path, {"nums"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(dir.path / "nums_1.pov"), "0.000000\n");
}

TEST(Robustness, LongNamesAndHugeNumbersWorkOrAreReported) {
  TempDir dir;
  // A root of thousands of characters, through nested directories.
  fs::path deep = dir.path;
  std::string root;
  for (int i = 0; i < 12; ++i) {
    std::string part(240, static_cast<char>('a' + i));
    deep /= part;
    root += part + "/";
  }
  fs::create_directories(deep);
  root += "r";
  write_file(dir.path / (root + ".var"), "num_scenes = 1\n");
  write_file(dir.path / (root + ".pov"), "deep\n");
  RunResult run = run_binary(dir.path, {root});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(dir.path / (root + "_0.pov")), "deep\n");

  // The detail of a reference error holds both long names whole.
  std::string user(120, 'u'), missing(125, 'm');
  write_file(dir.path / "long.var", user + " = " + missing + "\n");
  write_file(dir.path / "long.pov", "");
  run = run_binary(dir.path, {"long"});
  EXPECT_EQ(run.out, "\n" + missing + " in definition of " + user + "\nlong.var: Symbol not defined\n");

  write_file(dir.path / "big.var",
             "num_scenes = 1\nbig = 99999999999999999999999 * 1\n");
  write_file(dir.path / "big.pov", "@big@\n");
  run = run_binary(dir.path, {"big"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(read_file(dir.path / "big_0.pov"), "99999999999999990000000.000000\n");

  write_file(dir.path / "far.var", "num_scenes = 99999999999\n");
  write_file(dir.path / "far.pov", "");
  run = run_binary(dir.path, {"far"});
  EXPECT_EQ(run.out, "far.var: Nothing to do - num_scenes not defined\n");
}

TEST(Robustness, TemplateIsReadAsItIsWhenEachSceneStarts) {
  TempDir dir;
  write_file(dir.path / "scene.var", "num_scenes = 4\n");
  write_file(dir.path / "scene.pov", "frame @cur_scene@\n");
  // The third frame's file is the template itself: opening it for writing
  // empties the template, so that frame and every later one are empty.
  fs::create_hard_link(dir.path / "scene.pov", dir.path / "scene_2.pov");
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.path / "scene_0.pov"), "frame 1.000000\n");
  EXPECT_EQ(read_file(dir.path / "scene_1.pov"), "frame 2.000000\n");
  EXPECT_EQ(read_file(dir.path / "scene_2.pov"), "");
  EXPECT_EQ(read_file(dir.path / "scene_3.pov"), "");
  EXPECT_EQ(read_file(dir.path / "scene.pov"), "");
}

TEST(Robustness, BuiltInsThatAFrameDoesNotTakeAreNotTheUsersRecurrences) {
  // The second frame empties the template it is linked to, so the later
  // frames take neither x nor cur_scene: no warning of a recurrence the
  // user wrote, and no --strict stop for it.
  for (const bool strict : {false, true}) {
    TempDir dir;
    write_file(dir.path / "scene.var", "num_scenes = 3\n");
    write_file(dir.path / "scene.pov", "frame @cur_scene@ @x@\n");
    fs::create_hard_link(dir.path / "scene.pov", dir.path / "scene_1.pov");
    RunResult run =
        strict ? run_binary(dir.path, {"--strict", "scene"}) : run_binary(dir.path, {"scene"});
    EXPECT_EQ(run.status, 0) << strict;
    EXPECT_EQ(run.err, "") << strict;
    EXPECT_EQ(read_file(dir.path / "scene_0.pov"), "frame 1.000000 0.333333\n");
    EXPECT_EQ(read_file(dir.path / "scene_2.pov"), "");
  }
}

// A FIFO at path fed with text by a child process, which is returned.
pid_t feed_fifo(const fs::path& path, const std::string& text) {
  if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << strerror(errno);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(path.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < text.size();) {
      const ssize_t n = write(fd, text.data() + at, text.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<std::size_t>(n);
    }
    _exit(fd >= 0 ? 0 : 1);
  }
  return writer;
}

// Where the process has read the file at path up to, through the
// descriptor it holds on it; -1 when it holds none.
long long read_position(pid_t pid, const fs::path& path) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(fds, ec)) {
    if (fs::read_symlink(entry.path(), ec) != path) continue;
    const std::string info =
        read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    if (info.starts_with("pos:")) return std::atoll(info.c_str() + 4);
  }
  return -1;
}

// A hook for a run held inside a frame by the FIFO number file nf: once the
// run has read the template templ up to position, change is made to the
// template, and then numbers are given.
std::function<void(pid_t)> change_while_held(const fs::path& nf, const fs::path& templ, long long position,
                                             std::function<void()> change, std::string numbers) {
  return [=](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int number = -1;
    while (number < 0 && std::chrono::steady_clock::now() < deadline) {
      number = open(nf.c_str(), O_WRONLY | O_NONBLOCK);
      if (number < 0) usleep(10000);
    }
    while (read_position(pid, templ) < position && std::chrono::steady_clock::now() < deadline) usleep(10000);
    EXPECT_GE(read_position(pid, templ), position) << "the run never came to the place";
    change();
    if (number >= 0) {
      fcntl(number, F_SETFL, 0);
      EXPECT_EQ(write(number, numbers.data(), numbers.size()), static_cast<ssize_t>(numbers.size()));
      close(number);
    }
  };
}

TEST(Robustness, AStreamedTemplateRewrittenDuringAFrameEndsTheRunNamingIt) {
  TempDir dir;
  const fs::path templ = fs::canonical(dir.path) / "scene.pov";
  write_file(dir.path / "scene.var", "num_scenes = 1\nh = # nf\n");
  // Past the held limit: read block by block while the frame is written.
  std::string old_text = "@h@";
  const std::string line(69, 'x');
  while (old_text.size() < 70000000) old_text += line + "\n";
  write_file(templ, old_text + "OLD-END\n");
  ASSERT_EQ(mkfifo((dir.path / "nf").c_str(), 0600), 0);

  RunSetting setting;
  // Held inside its first frame, the first block read, while the template
  // is saved anew over the same file.
  setting.while_running = change_while_held(
      dir.path / "nf", templ, 65536,
      [&] {
        const int fd = open(templ.c_str(), O_WRONLY | O_TRUNC);
        EXPECT_EQ(write(fd, "NEW @h@\n", 8), 8);
        close(fd);
      },
      "5\n");
  const RunResult run = run_binary(dir.path, {"scene"}, setting);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("\nscene.pov\nscene.pov: File system error on line ")) << run.out;
  EXPECT_EQ(run.err,
            "meridex: scene.pov changed while frame 0 was being written from it: the frame would be neither the old "
            "file nor the new one; run meridex again\n"
            "meridex: warning: scene_0.pov is incomplete: the run ended while it was being written\n");
}

// The file the run reads is judged, not its name: a new file renamed over
// the name, or the old one rewritten once all of it was read, leaves the
// frame the whole old file; the next frame gets the old file or the new one.
TEST(Robustness, AStreamedTemplateReplacedDuringAFrameLeavesItTheWholeOldFile) {
  struct Case {
    const char* name;
    std::string before_h, after_h;
    bool rename;
  };
  const Case cases[] = {
      {"renamed over", "S@c@" + std::string(30000000, 'a'), std::string(40000000, 'b') + "OLD-END", true},
      {"rewritten after the whole was read", "S" + std::string(70000000, 'a'), "OLD-END", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path templ = fs::canonical(dir.path) / "scene.pov";
    write_file(dir.path / "scene.var", "num_scenes = 2\nc = 7\nh = # nf\n");
    write_file(templ, c.before_h + "@h@" + c.after_h);
    ASSERT_EQ(mkfifo((dir.path / "nf").c_str(), 0600), 0);
    RunSetting setting;
    const long long place = static_cast<long long>(c.before_h.size() + 3);
    setting.while_running = change_while_held(
        dir.path / "nf", templ, place,
        [&] {
          if (!c.rename) return write_file(templ, "NEW @h@ @c@\n");
          write_file(dir.path / "scene.new", "NEW @h@ @c@\n");
          fs::rename(dir.path / "scene.new", templ);
        },
        "5 6\n");
    const RunResult run = run_binary(dir.path, {"scene"}, setting);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    const auto old_frame = [&](const char* number) {
      std::string frame = c.before_h + "@h@" + c.after_h;
      if (c.rename) frame.replace(1, 3, "7.000000");
      return frame.replace(frame.find("@h@"), 3, number);
    };
    // Compared, not printed: tens of megabytes.
    EXPECT_TRUE(read_file(dir.path / "scene_0.pov") == old_frame("5.000000")) << c.name;
    const std::string second = read_file(dir.path / "scene_1.pov");
    EXPECT_TRUE(second == old_frame("6.000000") || second == "NEW 6.000000 7.000000\n") << c.name;
  }
}

TEST(Robustness, TemplateFromAPipeIsStreamedOnceAndSaysSo) {
  TempDir dir;
  write_file(dir.path / "scene.var", "num_scenes = 3\n");
  // A FIFO cannot be rewound: the first frame takes everything, the later
  // ones find the end at once, and a warning names the template.
  const pid_t writer = feed_fifo(dir.path / "scene.pov", "piped @x@\n");
  RunResult run = run_binary(dir.path, {"scene"});
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.path / "scene_0.pov"), "piped 0.333333\n");
  EXPECT_EQ(read_file(dir.path / "scene_1.pov"), "");
  EXPECT_EQ(read_file(dir.path / "scene_2.pov"), "");
  EXPECT_EQ(
      run.err,
      "meridex: scene.pov: warning: cannot be read again from its start (a pipe or a device): "
      "frame 1 "
      "and the frames after it get only what it gives after what the first frame read, usually "
      "nothing; give the template as a file\n");
}

TEST(Robustness, ErrorsInAPipedTemplateNameTheirLineBeyondTheFirstBlock) {
  TempDir dir;
  write_file(dir.path / "scene.var", "num_scenes = 1\n");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line\n";
  const pid_t writer = feed_fifo(dir.path / "scene.pov", text + "@undef@\n");
  RunResult run = run_binary(dir.path, {"scene"});
  // The run stops reading at the error: the writer may be left blocked.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(run.out, "\nundef\nscene.pov: Symbol not defined on line 20001\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Robustness, ANumberFileThatCannotSeekLosesNothingToTheWarning) {
  TempDir dir;
  write_file(dir.path / "scene.var", "num_scenes = 4\nh = # \"/dev/stdin\"\n");
  write_file(dir.path / "scene.pov", "@h@\n");
  RunSetting piped;
  piped.input = "1 x 2 3\n";
  RunResult run = run_binary(dir.path, {"scene"}, piped);
  EXPECT_EQ(run.status, 0) << run.out;
  // The warning's promise holds: the value stays 1 from the "x" on.
  EXPECT_EQ(run.err,
            "meridex: /dev/stdin: warning: text beginning \"x\" is not a number (frame 1): \"h\" keeps its "
            "value, 1.000000 in this and every later frame; numbers are separated by blanks or line ends "
            "and written with a \".\" for decimals\n");
  for (const char* frame : {"scene_0.pov", "scene_1.pov", "scene_2.pov", "scene_3.pov"})
    EXPECT_EQ(read_file(dir.path / frame), "1.000000\n") << frame;
}

TEST(Robustness, StandardOutputThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  RunSetting full;
  full.output_file = "/dev/full";
  // --help succeeds unless its text cannot be written.
  RunResult run = run_binary(dir.path, {"--help"}, full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write standard output: No space left on device\n");
  run = run_binary(dir.path, {"missing"}, full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write standard output: No space left on device\n");
}

}  // namespace

}  // namespace meridex
