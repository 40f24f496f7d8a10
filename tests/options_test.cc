// The command line's options and the warnings, through the binary: what is
// new goes to standard error or to a file the user names, and standard
// output, the frames and the status stay as they are.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The frames a run left in dir, by name.
std::map<std::string, std::string> frames_in(const fs::path& dir) {
  std::map<std::string, std::string> frames;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find('_') != std::string::npos && name.ends_with(".pov")) frames[name] = read_file(entry.path());
  }
  return frames;
}

struct Inputs {
  std::string definitions;
  std::string templ;
  std::map<std::string, std::string> others;
};

/// A scratch folder holding scene.var, scene.pov and any other inputs.
void lay_out(const fs::path& dir, const Inputs& inputs) {
  write_file(dir / "scene.var", inputs.definitions);
  write_file(dir / "scene.pov", inputs.templ);
  for (const auto& [name, bytes] : inputs.others) write_file(dir / name, bytes);
}

struct WarningCase {
  const char* what;
  Inputs inputs;
  std::vector<std::string> args;
  std::string warning;  // a part of standard error
};

TEST(Warnings, GoToStandardErrorOnlyAndQuietSilencesThem) {
  const WarningCase cases[] = {
      {"lone ampersand",
       {"num_scenes = 1\n", "#if (A & B)\nx\n", {}},
       {"scene"},
       "meridex: scene.pov:1: warning: \"&\" outside any block ends a block that is not there: it is "
       "left out with the character after it (a blank); to write \"&\", define amp = \"&\" and "
       "write @amp@\n"},
      {"block left open",
       {"num_scenes = 1\nno = 0\n", "a\n&no\nb\ncamera\n", {}},
       {"scene"},
       "meridex: scene.pov:2: warning: this block has no closing \"&\": everything after it was "
       "left out of frame 0; end it with a \"&\"\n"},
      {"at sign without its pair",
       {"num_scenes = 1\n", "// mail me@example.org\n", {}},
       {"scene"},
       "meridex: scene.pov:1: warning: \"@\" without a closing \"@\" within 255 characters is "
       "copied as text; to write \"@\", define at = \"@\" and write @at@\n"},
      {"number file that runs out",
       {"num_scenes = 3\nh = # h.dat\n", "@h@\n", {{"h.dat", "1 2\n"}}},
       {"scene"},
       "meridex: h.dat: warning: no number left for frame 2: \"h\" keeps its value, 2.000000, "
       "from here on\n"},
      {"number file with a header",
       {"num_scenes = 2\nh = # h.dat\n", "@h@\n", {{"h.dat", "height\n1\n2\n"}}},
       {"scene"},
       "meridex: h.dat:1: warning: \"height\" is not a number (frame 0): \"h\" keeps its value, "
       "0.000000 in this and every later frame;"},
      {"number file with commas",
       {"num_scenes = 2\nh = # h.dat\n", "@h@\n", {{"h.dat", "1.5,\n2.5\n"}}},
       {"scene"},
       "meridex: h.dat:1: warning: \",\" is not a number (frame 1): \"h\" keeps its value, 1.500000"},
      {"frames of an earlier run",
       {"num_scenes = 2\n", "f\n", {{"scene_2.pov", "old"}, {"scene_3.pov", "old"}}},
       {"scene"},
       "meridex: warning: scene_2.pov to scene_3.pov are left over from an earlier run with more "
       "frames: this run wrote scene_0.pov to scene_1.pov and did not touch them\n"},
      {"error in a later frame",
       {"num_scenes = 3\nc = cur_scene - 2\n", "a\n&c\n@missing@\n&\n", {}},
       {"scene"},
       "meridex: warning: scene_2.pov is incomplete: the run ended while it was being written\n"},
      {"more of one kind than are named",
       {"num_scenes = 2\n", "a & b & c & d & e\n", {}},
       {"scene"},
       "meridex: scene.pov: warning: and 1 more places with \"&\" outside any block, not named (only the "
       "first 3 of each kind are)\n"},
      {"root typed with its ending",
       {"num_scenes = 1\n", "f\n", {}},
       {"scene.pov"},
       "meridex: warning: the root name is given without an ending: try \"meridex scene\"\n"},
  };
  for (const WarningCase& c : cases) {
    TempDir loud, quiet;
    lay_out(loud.path, c.inputs);
    lay_out(quiet.path, c.inputs);
    RunResult warned = run_binary(loud.path, c.args);
    std::vector<std::string> quiet_args = c.args;
    quiet_args.insert(quiet_args.begin(), "-q");
    RunResult silent = run_binary(quiet.path, quiet_args);
    EXPECT_NE(warned.err.find(c.warning), std::string::npos)
        << c.what << ": standard error was\n" << warned.err;
    EXPECT_EQ(silent.err, "") << c.what;
    EXPECT_EQ(warned.out, silent.out) << c.what;
    EXPECT_EQ(warned.status, silent.status) << c.what;
    EXPECT_EQ(frames_in(loud.path), frames_in(quiet.path)) << c.what;
  }
}

TEST(Warnings, EachOnceAndNoneForWellFormedTemplates) {
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 3\nyes = 1\nno = 0\nt = \"&\"\n",
                     "&yes\nkept @yes@\n&\n&no\nleft out\n&\nA @t@ B\n#if (A & B)\n", {}});
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.status, 0);
  // Three frames, one lone "&": one warning, and nothing about the blocks.
  EXPECT_EQ(run.err,
            "meridex: scene.pov:8: warning: \"&\" outside any block ends a block that is not "
            "there: it is left out with the character after it (a blank); to write \"&\", define "
            "amp = \"&\" and write @amp@\n");
}

TEST(Warnings, PastTheFirstFewOfAKindEachPlaceIsCountedOnceAtTheEnd) {
  TempDir dir;
  // Five lone "&" and a lone "@" over three frames: each kind capped on its
  // own, each place counted in the first frame only, the count after the
  // last frame.
  lay_out(dir.path, {"num_scenes = 3\n", "a & b & c & d & e & f\nmail me@example.org\n", {}});
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.status, 0);
  const std::string amp =
      " warning: \"&\" outside any block ends a block that is not there: it is left out with the character "
      "after it (a blank); to write \"&\", define amp = \"&\" and write @amp@\n";
  const std::string at =
      " warning: \"@\" without a closing \"@\" within 255 characters is copied as text; to write \"@\", "
      "define at = \"@\" and write @at@\n";
  EXPECT_EQ(run.err, "meridex: scene.pov:1:" + amp + "meridex: scene.pov:1:" + amp + "meridex: scene.pov:1:" + amp +
                         "meridex: scene.pov:2:" + at +
                         "meridex: scene.pov: warning: and 2 more places with \"&\" outside any block, not "
                         "named (only the first 3 of each kind are)\n");
}

struct TableCase {
  const char* what;
  Inputs inputs;
  std::string table;
};

TEST(ValueTable, HoldsEveryNumericValueOfEveryFrame) {
  const TableCase cases[] = {
      {"recurrence, a text without a column",
       {"num_scenes = 3\nspeed = speed + 1, 10\nlabel = \"a\"\n", "@speed@ @label@\n", {}},
       "frame,cur_scene,num_scenes,speed,x\n"
       "0,,,11.000000,\n"
       "1,,,12.000000,\n"
       "2,,,13.000000,\n"},
      {"number file running out",
       {"num_scenes = 3\nh = # h.dat\n", "@h@ @x@\n", {{"h.dat", "0.5 -1\n"}}},
       // x adds its step as written, 0.333333.
       "frame,cur_scene,h,num_scenes,x\n"
       "0,,0.500000,,0.333333\n"
       "1,,-1.000000,,0.666666\n"
       "2,,-1.000000,,0.999999\n"},
      {"taken only in some frames, by a block condition",
       {"num_scenes = 4\non = cur_scene % 2\ninside = 100 * x\n", "&on\n@inside@\n&\n", {}},
       "frame,cur_scene,inside,num_scenes,on,x\n"
       "0,1.000000,25.000000,,1.000000,0.250000\n"
       "1,2.000000,,,0.000000,\n"
       "2,3.000000,50.000000,,1.000000,0.500000\n"
       "3,4.000000,,,0.000000,\n"},
  };
  for (const TableCase& c : cases) {
    TempDir dir, dry;
    lay_out(dir.path, c.inputs);
    lay_out(dry.path, c.inputs);
    RunResult run = run_binary(dir.path, {"--values", "table.csv", "scene"});
    EXPECT_EQ(run.status, 0) << c.what << run.out;
    EXPECT_EQ(read_file(dir.path / "table.csv"), c.table) << c.what;
    // A dry run takes the same values and writes no frame.
    run = run_binary(dry.path, {"--dry-run", "--values=table.csv", "scene"});
    EXPECT_EQ(run.status, 0) << c.what << run.out;
    EXPECT_EQ(read_file(dry.path / "table.csv"), c.table) << c.what;
    EXPECT_TRUE(frames_in(dry.path).empty()) << c.what;
  }
}

TEST(ValueTable, KeepsTheRowsOfFramesWrittenBeforeAnError) {
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 3\nc = cur_scene - 2\n", "&c\n@missing@\n&\n", {}});
  RunResult run = run_binary(dir.path, {"--values", "table.csv", "scene"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "\nmissing\nscene.pov: Symbol not defined on line 2\n");
  EXPECT_EQ(read_file(dir.path / "table.csv"),
            "frame,c,cur_scene,num_scenes,x\n0,-1.000000,1.000000,,\n1,0.000000,2.000000,,\n");
}

struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;        // all of standard output, or its start with out_starts
  std::string err;        // a part of standard error; empty: none at all
  bool frames;            // scene_0.pov written
  bool out_starts = false;
};

TEST(CommandLine, OptionsRootAndMistakes) {
  const std::string usage =
      "MERIDEX <root file>\n"
      "  where rootfile.dat is the template file\n"
      "  and   rootfile.var is the variable definition file\n";
  const CommandCase cases[] = {
      {{"scene"}, 0, "", "", true},
      {{"-q", "scene"}, 0, "", "", true},
      {{"scene", "--quiet"}, 0, "", "", true},
      {{"--", "scene"}, 0, "", "", true},
      {{"--dry-run", "scene"}, 0, "", "", false},
      {{"--help"}, 0, "usage: meridex [options] [--] ROOT\n", "", false, true},
      {{"scene", "--help"}, 0, "usage: meridex [options] [--] ROOT\n", "", false, true},
      {{"--version"}, 0, "meridex ", "", false, true},
      // One argument that is no option is a root, as it always was.
      {{"-x"}, 1, " Could not open datfile: -x.pov\n", "", false},
      {{}, 1, usage, "meridex: no root name given", false},
      {{"scene", "scene"}, 1, usage, "meridex: more than one root name", false},
      {{"-x", "scene"}, 1, usage, "meridex: unknown option \"-x\"", false},
      {{"scene", "--values"}, 1, usage, "meridex: --values needs a file name", false},
      {{"-q"}, 1, usage, "meridex: no root name given", false},
      {{"--"}, 1, usage, "meridex: no root name given", false},
  };
  for (const CommandCase& c : cases) {
    TempDir dir;
    lay_out(dir.path, {"num_scenes = 1\n", "frame\n", {}});
    RunResult run = run_binary(dir.path, c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(run.status, c.status) << shown;
    if (c.out_starts)
      EXPECT_TRUE(run.out.starts_with(c.out)) << shown << ": " << run.out;
    else
      EXPECT_EQ(run.out, c.out) << shown;
    if (c.err.empty())
      EXPECT_EQ(run.err, "") << shown;
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << ": " << run.err;
    EXPECT_EQ(fs::exists(dir.path / "scene_0.pov"), c.frames) << shown;
  }
}

TEST(CommandLine, HelpNamesEveryOption) {
  TempDir dir;
  RunResult run = run_binary(dir.path, {"--help"});
  for (const char* option : {"--values FILE", "--dry-run", "-q, --quiet", "--help", "--version", "--  "})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

}  // namespace
