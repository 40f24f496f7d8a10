// The command line's options and the warnings, through the binary: what is
// new goes to standard error or to a file the user names, and standard
// output, the frames and the status stay as they are.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "run_binary.h"

namespace meridex {

namespace {

// The stream is opened in binary mode, so the bytes land exactly as given, with no newline
// translation, and any file of that name is emptied first. The temporary stream is closed at the
// end of the statement, so the file is complete before the next call reads it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The frames a run left in dir, by name.
std::map<std::string, std::string> frames_in(const fs::path& dir) {
  // Keyed by file name in a std::map, so the names come out sorted. Two results compare equal only
  // when both folders hold the same frame names with the same bytes.
  std::map<std::string, std::string> frames;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // A frame is any name with an underscore that ends in ".pov". The template scene.pov is left
    // out, while leftover frames laid out as inputs, such as scene_2.pov, are counted as frames.
    if (name.find('_') != std::string::npos && name.ends_with(".pov")) frames[name] = read_file(entry.path());
  }
  return frames;
}

// What lay_out puts in a scratch folder. The definitions become scene.var, templ becomes
// scene.pov, and each entry of others becomes a file of that name, so every test runs with the
// root "scene".
struct Inputs {
  // The text written to scene.var.
  std::string definitions;
  // The text written to scene.pov.
  std::string templ;
  // Extra files by name, such as number files or frames left from an earlier run. They are written
  // after the two root files.
  std::map<std::string, std::string> others;
};

/// A scratch folder holding scene.var, scene.pov and any other inputs.
void lay_out(const fs::path& dir, const Inputs& inputs) {
  // The names are fixed, so the root given on the command line is "scene", or "./scene" where the
  // test wants the root as typed.
  write_file(dir / "scene.var", inputs.definitions);
  write_file(dir / "scene.pov", inputs.templ);
  // A name holding a folder, such as sub/b.dat, needs that folder made first, as the input-list
  // test does before calling lay_out.
  for (const auto& [name, bytes] : inputs.others) write_file(dir / name, bytes);
}

// One warning scenario, run three ways: as given, with -q, and with --strict -q.
struct WarningCase {
  // A label streamed after each failed expectation, so a failure says which case it came from.
  const char* what;
  Inputs inputs;
  // The command line without -q or --strict; those are put in front of it by the loop.
  std::vector<std::string> args;
  std::string warning;  // a part of standard error
  // All of standard error with -q --strict, and the frames of this run kept
  // then; an empty strict: the run fails anyway, and as without --strict.
  std::string strict = "";
  // Frames numbered below this are expected to survive the strict run. For example, 3 keeps
  // scene_0 to scene_2 when the warning arises in frame 2, and 0 keeps none when it arises while
  // the definitions are read.
  int strict_frames = 0;
};

/// The number k of a frame named scene_k.pov, or -1.
int frame_number(const std::string& name) {
  // The six characters of "scene_" are skipped, and atoi reads the digits up to the first
  // non-digit. So "scene_12.pov" gives 12.
  if (!name.starts_with("scene_")) return -1;
  // Any other name gives -1. That is below every strict_frames, so such frames are never erased
  // from the expected set.
  return std::atoi(name.c_str() + 6);
}

// Every case checks that a warning touches only standard error. -q empties it, while standard
// output, status and frames stay the same. --strict turns the warning into status 1 and a run cut
// short after the frame where it arose.
TEST(Warnings, GoToStandardErrorOnlyQuietSilencesThemStrictEndsTheRun) {
  // Each entry is what, inputs, args, warning, then strict and strict_frames. The last two are
  // left empty where a strict run fails for its own reason ("error in a later frame") or behaves
  // like the plain run ("root typed with its ending").
  const WarningCase cases[] = {
      {"lone ampersand",
       {"num_scenes = 1\n", "#if (A & B)\nx\n", {}},
       {"scene"},
       "meridex: scene.pov:1: warning: \"&\" outside any block ends a block that is not there: it "
       "is "
       "left out with the character after it (a blank); to write \"&\", define amp = \"&\" and "
       "write @amp@\n",
       "meridex: --strict: a warning arose in frame 0: the run ends after it\n",
       1},
      {"block left open",
       {"num_scenes = 1\nno = 0\n", "a\n&no\nb\ncamera\n", {}},
       {"scene"},
       "meridex: scene.pov:2: warning: this block has no closing \"&\": everything after it was "
       "left out of frame 0; end it with a \"&\"\n",
       "meridex: --strict: a warning arose in frame 0: the run ends after it\n",
       1},
      {"at sign without its pair",
       {"num_scenes = 1\n", "// mail me@example.org\n", {}},
       {"scene"},
       "meridex: scene.pov:1: warning: \"@\" without a closing \"@\" within 255 characters is "
       "copied as text; to write \"@\", define at = \"@\" and write @at@\n",
       "meridex: --strict: a warning arose in frame 0: the run ends after it\n",
       1},
      {"number file that runs out",
       {"num_scenes = 3\nh = # h.dat\n", "@h@\n", {{"h.dat", "1 2\n"}}},
       {"scene"},
       "meridex: h.dat: warning: no number left for frame 2: \"h\" keeps its value, 2.000000, "
       "from here on\n",
       "meridex: --strict: a warning arose in frame 2: the run ends after it\n",
       3},
      {"number file with a header",
       {"num_scenes = 2\nh = # h.dat\n", "@h@\n", {{"h.dat", "height\n1\n2\n"}}},
       {"scene"},
       "meridex: h.dat:1: warning: \"height\" is not a number (frame 0): \"h\" keeps its value, "
       "0.000000 in this and every later frame;",
       "meridex: --strict: a warning arose in frame 0: the run ends after it\n",
       1},
      {"number file with commas",
       {"num_scenes = 2\nh = # h.dat\n", "@h@\n", {{"h.dat", "1.5,\n2.5\n"}}},
       {"scene"},
       "meridex: h.dat:1: warning: \",\" is not a number (frame 1): \"h\" keeps its value, "
       "1.500000",
       "meridex: --strict: a warning arose in frame 1: the run ends after it\n",
       2},
      {"frames of an earlier run",
       {"num_scenes = 2\n", "f\n", {{"scene_2.pov", "old"}, {"scene_3.pov", "old"}}},
       {"scene"},
       "meridex: warning: scene_2.pov to scene_3.pov are left over from an earlier run with more "
       "frames: this run wrote scene_0.pov to scene_1.pov and did not touch them\n",
       "meridex: --strict: a warning arose after the last frame\n",
       2},
      {"exponent after a number",
       {"num_scenes = 2\nh = 1e-3 * cur_scene\n", "@h@\n", {}},
       {"scene"},
       "meridex: scene.var:2: warning: the rest of the line, \"e-3 * cur_scene\", is ignored (the "
       "statement is \"h = 1\"); numbers have no exponent: write 0.001 for 1e-3\n",
       "meridex: --strict: a warning arose while the definitions were read: no frame was written\n",
       0},
      {"an & between two conditions",
       {"num_scenes = 1\non = cur_scene > 3 & cur_scene < 6\n", "@on@\n", {}},
       {"scene"},
       "meridex: scene.var:2: warning: the rest of the line, \"& cur_scene < 6\", is ignored (the "
       "statement is \"on = cur_scene > 3\"); there is no \"&\" (and \"and\" cannot be evaluated): "
       "multiply the conditions, (cur_scene > 3) * (cur_scene < 6)\n",
       "meridex: --strict: a warning arose while the definitions were read: no frame was written\n",
       0},
      {"arithmetic in a start value",
       {"num_scenes = 1\nh = h + 1, -0.5*2\n", "@h@\n", {}},
       {"scene"},
       "meridex: scene.var:2: warning: the rest of the line, \"*2\", is ignored (the statement is "
       "\"h = h + 1, -0.5\"); a start value is a single number: write the number itself\n",
       "meridex: --strict: a warning arose while the definitions were read: no frame was written\n",
       0},
      {"a recurrence only some frames take",
       {"num_scenes = 4\nshow = cur_scene > 2\nheight = height + 1\n",
        "&show\n// @height@\n&\n",
        {}},
       {"scene"},
       "meridex: scene.var:3: warning: \"height\" refers to itself and was computed in frame 2 but "
       "not "
       "in frame 0: it advances only in the frames that take it, so its motion depends on which "
       "markers the template shows; take it in every frame (write @height@ outside any block, in a "
       "comment line) or check the motion with --values\n",
       "meridex: --strict: a warning arose in frame 2: the run ends after it\n",
       3},
      {"error in a later frame",
       {"num_scenes = 3\nc = cur_scene - 2\n", "a\n&c\n@missing@\n&\n", {}},
       {"scene"},
       "meridex: warning: scene_2.pov is incomplete: the run ended while it was being written\n"},
      {"more of one kind than are named",
       {"num_scenes = 2\n", "a & b & c & d & e\n", {}},
       {"scene"},
       "meridex: scene.pov: warning: and 1 more places with \"&\" outside any block, not named "
       "(only the "
       "first 3 of each kind are)\n",
       "meridex: --strict: a warning arose in frame 0: the run ends after it\n",
       1},
      {"a value written as infinity",
       {"num_scenes = 3\nr = 1 / (cur_scene - 2)\n", "@r@\n", {}},
       {"scene"},
       "meridex: scene.var:2: warning: \"r\" is written as \"infinity\" in frame 1, which povray "
       "cannot read "
       "as a number; look for a division by zero, a log of 0 or of a negative number, or a ^ with "
       "a negative "
       "base\n",
       "meridex: --strict: a warning arose in frame 1: the run ends after it\n",
       2},
      {"two symbols reading one number file",
       {"num_scenes = 2\ncam_x = # path.dat\ncam_z = # \"./path.dat\"\n",
        "<@cam_x@, 0, @cam_z@>\n",
        {{"path.dat", "1 5\n2 6\n"}}},
       {"scene"},
       "meridex: scene.var:3: warning: \"cam_x\" (line 2) and \"cam_z\" (line 3) read the same "
       "file, path.dat: each "
       "symbol reads the file from its start, so they take the same numbers; give each symbol a "
       "file of its own\n",
       "meridex: --strict: a warning arose while the definitions were read: no frame was written\n",
       0},
      {"root typed with its ending",
       {"num_scenes = 1\n", "f\n", {}},
       {"scene.pov"},
       "meridex: warning: the root name is given without an ending: try \"meridex scene\"\n"},
  };
  // Each run gets its own scratch folder, so frames written by one run cannot show up as leftovers
  // or inputs in another.
  for (const WarningCase& c : cases) {
    TempDir loud, quiet, strict;
    lay_out(loud.path, c.inputs);
    lay_out(quiet.path, c.inputs);
    lay_out(strict.path, c.inputs);
    // The plain run, whose standard error must hold the case's warning.
    RunResult warned = run_binary(loud.path, c.args);
    std::vector<std::string> quiet_args = c.args;
    // -q goes first, ahead of the case's own arguments, so the root stays last as in the plain
    // run.
    quiet_args.insert(quiet_args.begin(), "-q");
    RunResult silent = run_binary(quiet.path, quiet_args);
    // find, not equality: the warning need only appear somewhere in standard error, which may also
    // hold other lines.
    EXPECT_NE(warned.err.find(c.warning), std::string::npos)
        << c.what << ": standard error was\n" << warned.err;
    // With -q nothing at all may reach standard error, not even the warning the plain run printed.
    EXPECT_EQ(silent.err, "") << c.what;
    EXPECT_EQ(warned.out, silent.out) << c.what;
    EXPECT_EQ(warned.status, silent.status) << c.what;
    // The frames must match byte for byte. Silencing a warning may not change what is written.
    EXPECT_EQ(frames_in(loud.path), frames_in(quiet.path)) << c.what;

    // Silenced or not, a warning ends a strict run after its frame; the
    // frames before stay as a run without the option writes them.
    std::vector<std::string> strict_args = quiet_args;
    // The order becomes --strict, -q, then the case's arguments. Because -q is still there, the
    // strict run's standard error holds only the line saying why the run ended.
    strict_args.insert(strict_args.begin(), "--strict");
    RunResult stopped = run_binary(strict.path, strict_args);
    // Even a run cut short prints the same standard output as the plain run.
    EXPECT_EQ(stopped.out, warned.out) << c.what;
    // The expected frames of the strict run start from what the plain run left, then lose the
    // frames the strict run never reaches.
    std::map<std::string, std::string> kept = frames_in(loud.path);
    if (!c.strict.empty()) {
      // Exact comparison here: with -q the warning itself is gone, and only the strict line must
      // remain.
      EXPECT_EQ(stopped.err, c.strict) << c.what;
      EXPECT_EQ(stopped.status, 1) << c.what;
      // A frame is dropped when its number is at or beyond strict_frames. Files laid out as inputs
      // are kept whatever their number, because no run writes them. In "frames of an earlier run",
      // scene_2.pov and scene_3.pov therefore stay, even though 2 and 3 are not below
      // strict_frames 2.
      std::erase_if(kept, [&](const auto& frame) {
        return !c.inputs.others.contains(frame.first) && frame_number(frame.first) >= c.strict_frames;
      });
    } else {
      // Without a strict line, --strict must end the run with the plain run's status, whether that
      // is 0 or 1.
      EXPECT_EQ(stopped.status, warned.status) << c.what;
    }
    // The strict folder must hold exactly the kept frames, no more and no fewer.
    EXPECT_EQ(frames_in(strict.path), kept) << c.what;
  }
}

// Three frames and two well-formed blocks (one taken, one left out), plus a "&" written through a
// symbol, must give one warning in all.
TEST(Warnings, EachOnceAndNoneForWellFormedTemplates) {
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 3\nyes = 1\nno = 0\nt = \"&\"\n",
                     "&yes\nkept @yes@\n&\n&no\nleft out\n&\nA @t@ B\n#if (A & B)\n", {}});
  RunResult run = run_binary(dir.path, {"scene"});
  // Warnings alone leave the status at 0.
  EXPECT_EQ(run.status, 0);
  // Three frames, one lone "&": one warning, and nothing about the blocks.
  EXPECT_EQ(run.err,
            "meridex: scene.pov:8: warning: \"&\" outside any block ends a block that is not "
            "there: it is left out with the character after it (a blank); to write \"&\", define "
            "amp = \"&\" and write @amp@\n");
}

// A value that cannot be written as a number is reported once for each symbol, at the first frame
// where it arises, not at every place or frame it is written.
TEST(Warnings, AValueNotANumberIsNamedOncePerSymbol) {
  TempDir dir;
  // Written in every frame, twice in each; b only where it is infinite.
  lay_out(dir.path, {"num_scenes = 3\na = 0 / 0\nb = log (cur_scene - 2)\n", "@a@ @a@ @b@\n", {}});
  RunResult run = run_binary(dir.path, {"scene"});
  EXPECT_EQ(run.status, 0);
  // The shared tail of both lines, giving the likely causes of a value that is not a number.
  const std::string advice =
      ", which povray cannot read as a number; look for a division by zero, a log of 0 or of a negative number, or "
      "a ^ with a negative base\n";
  // Only two lines are expected. b's line names frame 0 only, and no further line follows for
  // frame 1, where its argument is 0.
  EXPECT_EQ(run.err, "meridex: scene.var:2: warning: \"a\" is written as \"-nan\" in frame 0" + advice +
                         "meridex: scene.var:3: warning: \"b\" is written as \"-nan\" in frame 0" + advice);
}

// Places of one kind are named up to three; the rest are only counted. Each kind has its own cap,
// and a place is counted once even though every frame passes it.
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
  // Three "&" lines are named, then the "@" line, then one count line: 5 − 3 = 2 unnamed places.
  // The count is 2, not 6, although three frames pass the same places, and it comes after
  // everything else.
  EXPECT_EQ(run.err, "meridex: scene.pov:1:" + amp + "meridex: scene.pov:1:" + amp + "meridex: scene.pov:1:" + amp +
                         "meridex: scene.pov:2:" + at +
                         "meridex: scene.pov: warning: and 2 more places with \"&\" outside any block, not "
                         "named (only the first 3 of each kind are)\n");

  // A strict run gives the count once, before saying why it ends.
  RunResult strict = run_binary(dir.path, {"--strict", "scene"});
  EXPECT_EQ(strict.status, 1);
  // The count line comes before the strict line, so a run cut short in frame 0 still reports how
  // many places went unnamed.
  EXPECT_EQ(strict.err, "meridex: scene.pov:1:" + amp + "meridex: scene.pov:1:" + amp + "meridex: scene.pov:1:" +
                            amp + "meridex: scene.pov:2:" + at +
                            "meridex: scene.pov: warning: and 2 more places with \"&\" outside any block, not "
                            "named (only the first 3 of each kind are)\n"
                            "meridex: --strict: a warning arose in frame 0: the run ends after it\n");
}

// One --values scenario and the whole table it must produce.
struct TableCase {
  const char* what;
  Inputs inputs;
  std::string table;
};

// The table has one row per frame and one column per numeric symbol. Names are sorted after
// "frame". A cell is empty where a frame did not take that value, and a text such as label gets no
// column.
TEST(ValueTable, HoldsEveryNumericValueOfEveryFrame) {
  // Worked through the third case: on = cur_scene % 2 is 1 in frame 0 (cur_scene 1), so the block
  // is taken and inside = 100 * 0.25 = 25. In frame 1 on is 0, and inside and x stay empty. In the
  // first case, speed starts at 10 and reads 11 in frame 0.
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
  // Each case runs once normally and once dry, in separate folders, so the dry folder can be
  // checked for having no frames at all.
  for (const TableCase& c : cases) {
    TempDir dir, dry;
    lay_out(dir.path, c.inputs);
    lay_out(dry.path, c.inputs);
    // "--values" and the file name as two arguments. The dry run below uses the one-argument
    // "--values=" form, so both spellings are covered.
    RunResult run = run_binary(dir.path, {"--values", "table.csv", "scene"});
    EXPECT_EQ(run.status, 0) << c.what << run.out;
    EXPECT_EQ(read_file(dir.path / "table.csv"), c.table) << c.what;
    // A dry run takes the same values and writes no frame.
    run = run_binary(dry.path, {"--dry-run", "--values=table.csv", "scene"});
    EXPECT_EQ(run.status, 0) << c.what << run.out;
    EXPECT_EQ(read_file(dry.path / "table.csv"), c.table) << c.what;
    // A dry run still writes the table but no frame.
    EXPECT_TRUE(frames_in(dry.path).empty()) << c.what;
  }
}

// A run that fails partway still leaves a table with a row for each frame before the failure.
TEST(ValueTable, KeepsTheRowsOfFramesWrittenBeforeAnError) {
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 3\nc = cur_scene - 2\n", "&c\n@missing@\n&\n", {}});
  RunResult run = run_binary(dir.path, {"--values", "table.csv", "scene"});
  EXPECT_EQ(run.status, 1);
  // The error report goes to standard output, the same way the template's own errors do in the
  // Errors tests.
  EXPECT_EQ(run.out, "\nmissing\nscene.pov: Symbol not defined on line 2\n");
  EXPECT_EQ(read_file(dir.path / "table.csv"),
            "frame,c,cur_scene,num_scenes,x\n0,-1.000000,1.000000,,\n1,0.000000,2.000000,,\n");
}

/// Every entry of dir, by name: a file's bytes, or where a link points.
std::map<std::string, std::string> entries_in(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // is_symlink looks at the entry itself, so a link is recorded by its target text. A hard link
    // is just another file and is recorded by its bytes.
    entries[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : read_file(entry.path());
  }
  return entries;
}

// A --values name that must be refused, optionally reached through a link made before the run.
struct RefusedCase {
  const char* table;       // the name given to --values
  std::string message;     // all of standard error
  const char* link = "";   // made first: a link of this name to link_to
  const char* link_to = "";
  // true makes link a hard link to link_to, so the two names share one file. false makes a
  // symbolic link.
  bool hard = false;
};

// The value table may not replace the template, the definitions, a number file, a frame already
// there or a frame this run will write. This must hold whether the name is direct, prefixed with
// "./", a symbolic link, or a hard link whose name shares nothing with the input.
TEST(ValueTable, IsNeverWrittenOverAnInputOrAFrame) {
  // The shared ending of each refusal; the start of each message names the file that would be
  // lost.
  const std::string nothing = ": nothing was written; name another file for --values\n";
  // In the second link case, scene_1.pov does not exist yet, so the link dangles. It must still be
  // refused, because the run would create that frame.
  const RefusedCase cases[] = {
      {"scene.pov", "meridex: the value table scene.pov would write over the template scene.pov" + nothing},
      {"scene.var", "meridex: the value table scene.var would write over the definition file scene.var" + nothing},
      {"h.dat", "meridex: the value table h.dat would write over the number file h.dat of \"h\"" + nothing},
      {"scene_0.pov", "meridex: the value table scene_0.pov would write over frame scene_0.pov of this run" + nothing},
      {"./scene_1.pov", "meridex: the value table ./scene_1.pov would write over frame scene_1.pov of this run" + nothing},
      {"link.csv", "meridex: the value table link.csv would write over the template scene.pov" + nothing,
       "link.csv", "scene.pov"},
      {"link.csv", "meridex: the value table link.csv would write over frame scene_1.pov of this run" + nothing,
       "link.csv", "scene_1.pov"},
      {"same.csv", "meridex: the value table same.csv would write over the number file h.dat of \"h\"" + nothing,
       "same.csv", "h.dat", true},
      {"same.csv", "meridex: the value table same.csv would write over frame scene_0.pov of this run" + nothing,
       "same.csv", "scene_0.pov", true},
  };
  for (const RefusedCase& c : cases) {
    TempDir dir;
    // scene_0.pov is left from an earlier run; scene_1.pov is not written yet.
    lay_out(dir.path, {"num_scenes = 2\nh = # h.dat\n", "@h@\n", {{"h.dat", "1 2\n"}, {"scene_0.pov", "old\n"}}});
    // An empty link name means the case uses no link.
    if (*c.link) {
      if (c.hard)
        fs::create_hard_link(dir.path / c.link_to, dir.path / c.link);
      else
        fs::create_symlink(c.link_to, dir.path / c.link);
    }
    // Taken after the link is made, so the link itself is part of what must stay unchanged.
    const std::map<std::string, std::string> before = entries_in(dir.path);
    // Each case runs plain and with --dry-run. Since a dry run writes no frames, the refusal must
    // come from the names alone, before anything is opened.
    for (const char* dry : {"", "--dry-run"}) {
      std::vector<std::string> args = {"--values", c.table, "scene"};
      // --dry-run goes in front; the root stays last.
      if (*dry) args.insert(args.begin(), dry);
      RunResult run = run_binary(dir.path, args);
      EXPECT_EQ(run.status, 1) << c.table << " " << dry;
      EXPECT_EQ(run.out, "") << c.table;
      EXPECT_EQ(run.err, c.message) << c.table;
      // Nothing may be created, replaced or emptied, including scene_0.pov, the leftover frame.
      EXPECT_EQ(entries_in(dir.path), before) << c.table << " " << dry;
    }
  }
}

// "/dev/stdout" as a --values name writes to whatever standard output already is: a pipe in the
// first run, and a file the caller opened in the second.
TEST(ValueTable, GoesToStandardOutputWhetherAPipeOrTheShellsFile) {
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 2\nh = 10 * cur_scene\n", "@h@\n", {}});
  const std::string table = "frame,cur_scene,h,num_scenes,x\n0,1.000000,10.000000,,\n1,2.000000,20.000000,,\n";
  // Captured through a pipe: /dev/stdout cannot be replaced, it is written.
  RunResult piped = run_binary(dir.path, {"--dry-run", "--values", "/dev/stdout", "scene"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, table);
  // A file the shell opened as standard output keeps that place; it is not
  // replaced behind the shell's back.
  RunSetting to_file;
  // output_file sends standard output to this file instead of capturing it.
  to_file.output_file = (dir.path / "out.txt").string();
  RunResult redirected = run_binary(dir.path, {"--dry-run", "--values", "/dev/stdout", "scene"}, to_file);
  EXPECT_EQ(redirected.status, 0) << redirected.err;
  // The table reaches out.txt through the descriptor already open.
  EXPECT_EQ(read_file(dir.path / "out.txt"), table);
  // Both runs are dry, so no frame may appear.
  EXPECT_FALSE(fs::exists(dir.path / "scene_0.pov"));
}

// Six runs: three options, each with a link target written relative and absolute. In every one,
// the record's name is the target of a frame link, so writing the frames first would create the
// record's file through the link.
TEST(SideFiles, AreNeverWrittenThroughAFrameThatIsALinkToWhereTheyAreStillToBeMade) {
  for (const char* option : {"--values", "--line-map", "--inputs"})
    for (const bool absolute : {false, true}) {
      TempDir dir;
      lay_out(dir.path, {"num_scenes = 2\nv = cur_scene\n", "v=@v@\n", {}});
      // Writing scene_1.pov would make t.csv, which the record then replaces.
      fs::create_symlink(absolute ? dir.path / "t.csv" : fs::path("t.csv"),
                         dir.path / "scene_1.pov");
      const std::map<std::string, std::string> before = entries_in(dir.path);
      RunResult run = run_binary(dir.path, {option, "t.csv", "scene"});
      // Refused with status 1 before any frame is written.
      EXPECT_EQ(run.status, 1) << option;
      EXPECT_NE(run.err.find(
                    " t.csv would write over frame scene_1.pov of this run: nothing was written"),
                std::string::npos)
          << option << ": " << run.err;
      // The link must still be there and still dangle. Neither t.csv nor scene_0.pov may appear.
      EXPECT_EQ(entries_in(dir.path), before) << option;
    }
}

// When standard output is already a file opened for appending, each record named by a path to that
// descriptor is added after the file's earlier contents. It is neither truncated nor replaced.
TEST(SideFiles, ThroughADescriptorAlreadyOpenAreWrittenWhereItStandsNeverEmptyingIt) {
  const Inputs inputs{"num_scenes = 2\nh = 10 * cur_scene\n", "@h@\n", {}};
  const std::string table =
      "frame,cur_scene,h,num_scenes,x\n0,1.000000,10.000000,,\n1,2.000000,20.000000,,\n";
  const std::string map =
      "# meridex line map 1: FRAME FIRST_LINE COUNT TEMPLATE_LINE\n0 1 1 1\n1 1 1 1\n";
  // Standard output appended to a file, named in three ways.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--values", "/dev/stdout"}, table},
      {{"--line-map", "/proc/self/fd/1"}, map},
      {{"--inputs", "/dev/fd/1"}, "scene.pov\nscene.var\n"},
  };
  for (const auto& [options, record] : cases) {
    TempDir dir;
    lay_out(dir.path, inputs);
    // Text already in the file, which must survive ahead of the record.
    write_file(dir.path / "log", "keep me\n");
    RunSetting appended;
    appended.output_file = (dir.path / "log").string();
    // Standard output opened in append mode, as a shell's ">>" would open it.
    appended.append_output = true;
    std::vector<std::string> args = options;
    args.push_back("scene");
    RunResult run = run_binary(dir.path, args, appended);
    EXPECT_EQ(run.status, 0) << options[1] << run.err;
    // The old line first, then the whole record, with nothing lost.
    EXPECT_EQ(read_file(dir.path / "log"), "keep me\n" + record) << options[1];
  }

  // An error in frame 2: its report follows the rows of the frames before.
  TempDir dir;
  lay_out(
      dir.path,
      {"num_scenes = 3\nh = 10 * cur_scene\nc = cur_scene - 2\n", "@h@\n&c\n@missing@\n&\n", {}});
  RunSetting to_file;
  to_file.output_file = (dir.path / "out.txt").string();
  RunResult run = run_binary(dir.path, {"--values", "/dev/stdout", "scene"}, to_file);
  EXPECT_EQ(run.status, 1);
  // The rows of frames 0 and 1 come first, then the error report, all in one file. The table rows
  // reach the shared descriptor before the failing frame reports.
  EXPECT_EQ(read_file(dir.path / "out.txt"),
            "frame,c,cur_scene,h,num_scenes,x\n0,-1.000000,1.000000,10.000000,,\n1,0.000000,2."
            "000000,20.000000,,\n"
            "\nmissing\nscene.pov: Symbol not defined on line 3\n");

  // Standard error keeps the warning written before the table.
  TempDir warned;
  // "h = 2 2" has two operands and no operator. The warning is written while the definitions are
  // read, before any row of the table.
  lay_out(warned.path, {"num_scenes = 1\nh = 2 2\n", "@h@\n", {}});
  run = run_binary(warned.path, {"--dry-run", "--values", "/dev/stderr", "scene"});
  EXPECT_EQ(run.status, 0);
  // The warning first, then the table, both on standard error, since the table goes to
  // /dev/stderr.
  EXPECT_EQ(run.err,
            "meridex: scene.var:2: warning: the rest of the line, \"2\", is ignored (the statement "
            "is \"h = 2\"); "
            "write one statement per line, with an operator between two operands\n"
            "frame,cur_scene,h,num_scenes,x\n0,,2.000000,,\n");
}

// --values, --line-map and --inputs are put in place together or not at all. When one cannot be
// written, the others keep their old contents, and each is named once in a line ending "as well".
TEST(SideFiles, AllTakeTheirPlacesOrNone) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The line for a record that was fine but was held back because another record failed.
  const std::string table_kept =
      "meridex: the value table t.csv was left as it was as well: the files of --values, "
      "--line-map and --inputs take their places all or none\n";
  // The fourth argument labels each case in failure output. The first case fails on opening a file
  // in a missing folder; the other two fail only on writing, at /dev/full.
  const Case cases[] = {
      // Cannot be made at all: nothing was begun.
      {{"--values", "t.csv", "--line-map", "nodir/m.map"},
       "meridex: cannot write the line map nodir/m.map: No such file or directory\n" + table_kept},
      // Cannot be written whole: found when the records are finished.
      {{"--values", "t.csv", "--line-map", "/dev/full"},
       "meridex: cannot write the line map /dev/full: No space left on device; what it holds is "
       "incomplete\n" +
           table_kept},
      {{"--inputs", "in.txt", "--values", "t.csv", "--line-map", "/dev/full"},
       "meridex: cannot write the line map /dev/full: No space left on device; what it holds is "
       "incomplete\n"
       "meridex: the input list in.txt was left as it was as well: the files of --values, "
       "--line-map and --inputs take their places all or none\n" +
           table_kept},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // t.csv and in.txt already hold "old\n", which must still be there afterwards.
    lay_out(dir.path, {"num_scenes = 2\n", "a\n", {{"t.csv", "old\n"}, {"in.txt", "old\n"}}});
    std::vector<std::string> args = c.args;
    args.push_back("scene");
    RunResult run = run_binary(dir.path, args);
    EXPECT_EQ(run.status, 1) << c.args[3];
    // Refused runs print nothing on standard output.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(dir.path / "t.csv"), "old\n") << c.args[3];
    EXPECT_EQ(read_file(dir.path / "in.txt"), "old\n") << c.args[3];
    // Nothing is left aside either.
    for (const auto& [name, bytes] : entries_in(dir.path))
      EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// A file that fails while the frames are written is named once, as the one
// at fault; the lines "as well" name only the others.
TEST(SideFiles, OneThatFailsMidRunIsNotListedAgainAmongTheOthers) {
  // Each case lists the files it names and the exact standard error expected.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The tail of each "as well" line, added after the name of every record that was held back.
  const std::string all_or_none = " as well: the files of --values, --line-map and --inputs take their places all or none\n";
  // In the first case the line map fails first and is named only in its own line. The input list
  // and the table follow as the ones held back. In the second case the table fails and only the
  // input list is held back.
  const Case cases[] = {
      {{"--values", "t.csv", "--line-map", "m.map", "--inputs", "in.txt"},
       "meridex: cannot write the line map m.map: File too large; m.map was left as it was\n"
       "meridex: the input list in.txt was left as it was" +
           all_or_none + "meridex: the value table t.csv was left as it was" + all_or_none},
      {{"--inputs", "in.txt", "--values", "t.csv"},
       "meridex: cannot write the value table t.csv: File too large; t.csv was left as it was\n"
       "meridex: the input list in.txt was left as it was" +
           all_or_none},
  };
  // The map and the table outgrow the limit while the frames are written;
  // the frames and the input list stay small.
  RunSetting small_files;
  // Set on the program's runs through RunSetting, so a record that outgrows it fails partway
  // through the frames.
  small_files.file_size_limit = 16384;
  for (const Case& c : cases) {
    TempDir dir;
    // A thousand frames whose blocks on cur_scene % 2 and % 3 drop different lines, so each frame
    // adds several map lines and a table row. The input list stays two names long.
    lay_out(dir.path, {"num_scenes = 1000\nv = cur_scene * 3\n", "&cur_scene % 2\na\n&\nb\n&cur_scene % 3\nc\n&\nd\n@v@\n",
                       {{"t.csv", "old\n"}, {"m.map", "old\n"}, {"in.txt", "old\n"}}});
    std::vector<std::string> args = c.args;
    // Dry, so no frames are written and only the records grow.
    args.insert(args.begin(), "--dry-run");
    args.push_back("scene");
    const RunResult run = run_binary(dir.path, args, small_files);
    // The second argument, the first file named, labels each case.
    EXPECT_EQ(run.status, 1) << c.args[1];
    EXPECT_EQ(run.err, c.err);
    // All three files, including any the case did not name, still hold "old\n".
    for (const char* name : {"t.csv", "m.map", "in.txt"}) EXPECT_EQ(read_file(dir.path / name), "old\n") << name;
  }
}

// A table that fails says why, and never presents itself as complete.
TEST(ValueTable, ThatCannotBeWrittenSaysWhyAndDoesNotLookComplete) {
  TempDir dir;
  std::string definitions = "num_scenes = 200\n";
  // Twenty columns of cur_scene * i over 200 frames make a table far larger than the limit set
  // below.
  for (int i = 0; i < 20; ++i) definitions += "value" + std::to_string(i) + " = cur_scene * " + std::to_string(i) + "\n";
  // table.csv holds an older table that must survive a failed run.
  lay_out(dir.path, {definitions, "@value7@\n", {{"table.csv", "frame,old\n0,1.000000\n"}}});

  // A device is written as it is, and cannot be kept as it was.
  RunResult run = run_binary(dir.path, {"--values", "/dev/full", "scene"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write the value table /dev/full: No space left on device; what it holds is "
                     "incomplete\n");

  // A file is written aside: the failed table never takes its place.
  const std::map<std::string, std::string> before = entries_in(dir.path);
  RunSetting small_files;
  // The same run as below, but with this limit, so table.csv cannot be written in full.
  small_files.file_size_limit = 8192;
  run = run_binary(dir.path, {"--dry-run", "--values", "table.csv", "scene"}, small_files);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write the value table table.csv: File too large; table.csv was left as it was\n");
  // The older table.csv is intact and nothing is left beside it.
  EXPECT_EQ(entries_in(dir.path), before);
  // The same run with room for the table puts it in place.
  run = run_binary(dir.path, {"--dry-run", "--values", "table.csv", "scene"});
  EXPECT_EQ(run.status, 0);
  // value1 comes before value10 in the sorted columns, so the start reads value0, value1.
  EXPECT_TRUE(read_file(dir.path / "table.csv").starts_with("frame,cur_scene,num_scenes,value0,value1,"));
}

// --line-map must leave standard output, the frames and the status as they are, and report which
// template line each run of frame lines came from.
TEST(LineMap, NamesTheTemplateLineOfEachFrameLineAndChangesNothingElse) {
  // A block that removes lines above the last one in some frames only.
  const Inputs inputs{"num_scenes = 3\nshow = cur_scene % 2\n",
                      "// @cur_scene@\n&show\nsphere {}\nbox {}\n&\nbad line\n", {}};
  TempDir plain, mapped, dry;
  lay_out(plain.path, inputs);
  lay_out(mapped.path, inputs);
  lay_out(dry.path, inputs);
  const RunResult without = run_binary(plain.path, {"scene"});
  const RunResult with = run_binary(mapped.path, {"--line-map", "map.txt", "scene"});
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, "");
  std::map<std::string, std::string> frames = frames_in(mapped.path);
  EXPECT_EQ(frames, frames_in(plain.path));
  EXPECT_EQ(frames["scene_1.pov"], "// 2.000000\nbad line\n");
  const std::string map =
      "# meridex line map 1: FRAME FIRST_LINE COUNT TEMPLATE_LINE\n"
      "0 1 1 1\n0 2 2 3\n0 4 1 6\n"
      "1 1 1 1\n1 2 1 6\n"
      "2 1 1 1\n2 2 2 3\n2 4 1 6\n";
  EXPECT_EQ(read_file(mapped.path / "map.txt"), map);
  // A dry run maps the frames it would write.
  EXPECT_EQ(run_binary(dry.path, {"--dry-run", "--line-map=map.txt", "scene"}).status, 0);
  EXPECT_EQ(read_file(dry.path / "map.txt"), map);
}

// Writing the map must take about as much memory as a run without it, however many runs of lines a
// frame holds.
TEST(LineMap, TakesNoMoreMemoryForAFrameOfMillionsOfLines) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back in its quarantine, so the
  // peak says nothing of the program's own use there.
  GTEST_SKIP() << "peak memory is not the program's own under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The same skip, for compilers that report AddressSanitizer only through __has_feature.
  GTEST_SKIP() << "peak memory is not the program's own under AddressSanitizer";
#endif
#endif
  // Every frame line its own run: 2,000,000 of them in one frame.
  std::string templ;
  for (int i = 0; i < 2000000; ++i) templ += "&on\nX\n&\n";
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 1\non = 1\n", templ, {}});
  // The same dry run without the map gives the baseline peak.
  const RunResult plain = run_binary(dir.path, {"--dry-run", "scene"});
  const RunResult mapped = run_binary(dir.path, {"--dry-run", "--line-map", "map.txt", "scene"});
  EXPECT_EQ(mapped.status, 0) << mapped.err;
  const std::string map = read_file(dir.path / "map.txt");
  EXPECT_TRUE(map.ends_with("\n0 2000000 1 5999999\n")) << map.substr(map.size() - 40);
  // The runs alone would take 48 MB at least if they were all kept.
  EXPECT_LT(mapped.peak_kb, plain.peak_kb + 8 * 1024) << plain.peak_kb;
}

// Command lines, each with the message that is all of standard error.
using RefusedLines = std::vector<std::pair<std::vector<std::string>, std::string>>;

// Each command line, with the root "scene" after it, run on definitions
// reading h.dat: refused with status 1, its message, nothing on standard
// output and the folder as it was.
void expect_refused(const std::string& definitions, const RefusedLines& cases) {
  // Each case runs in its own folder, so one case's refusal cannot affect the next.
  for (const auto& [options, message] : cases) {
    TempDir dir;
    // The template writes @h@, so the definitions given must define h.
    lay_out(dir.path, {definitions, "@h@\n", {{"h.dat", "1 2\n"}}});
    // Taken before the run, so any file the run creates or alters shows up as a difference.
    const std::map<std::string, std::string> before = entries_in(dir.path);
    std::vector<std::string> args = options;
    args.push_back("scene");
    RunResult run = run_binary(dir.path, args);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.out, "") << message;
    EXPECT_EQ(run.err, message);
    // Entries are compared with links unresolved, so the folder must be exactly as it was.
    EXPECT_EQ(entries_in(dir.path), before) << message;
  }
}

// The line map is refused like the table: over an input or a frame, and over the same file named
// for --values, even with a "./" prefix.
TEST(LineMap, IsNeverWrittenOverAnInputAFrameOrTheValueTable) {
  const std::string nothing = ": nothing was written; name another file for --line-map\n";
  // When --values itself is refused, as in the last case, only that refusal is reported, even
  // though --line-map names the same file.
  const RefusedLines cases = {
      {{"--line-map", "scene.pov"}, "meridex: the line map scene.pov would write over the template scene.pov" + nothing},
      {{"--line-map", "h.dat"}, "meridex: the line map h.dat would write over the number file h.dat of \"h\"" + nothing},
      {{"--line-map", "./scene_1.pov"},
       "meridex: the line map ./scene_1.pov would write over frame scene_1.pov of this run" + nothing},
      {{"--values", "out.txt", "--line-map", "./out.txt"},
       "meridex: --values and --line-map both name ./out.txt: nothing was written; name two files\n"},
      {{"--values", "h.dat", "--line-map", "h.dat"},
       "meridex: the value table h.dat would write over the number file h.dat of \"h\": nothing was written; name "
       "another file for --values\n"},
  };
  // The definitions name h.dat without "./", so the messages name it as h.dat.
  expect_refused("num_scenes = 2\nh = # h.dat\n", cases);
}

// A line map that cannot be written reports why. If written aside, it leaves the old file as it
// was.
TEST(LineMap, ThatCannotBeWrittenSaysWhy) {
  TempDir dir;
  // map.txt holds an old map that must survive the limited run.
  lay_out(dir.path, {"num_scenes = 20\n", "a\n", {{"map.txt", "old\n"}}});
  RunResult run = run_binary(dir.path, {"--line-map", "/dev/full", "scene"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write the line map /dev/full: No space left on device; what it holds is "
                     "incomplete\n");
  RunSetting small_files;
  // Room for the message on standard error, not for the map.
  small_files.file_size_limit = 128;
  // With the limit, writing map.txt aside fails, and map.txt stays "old\n".
  run = run_binary(dir.path, {"--line-map", "map.txt", "scene"}, small_files);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write the line map map.txt: File too large; map.txt was left as it was\n");
  EXPECT_EQ(read_file(dir.path / "map.txt"), "old\n");
}

// The input list names what the run read, and changes nothing else about the run.
TEST(InputList, NamesTheTemplateTheDefinitionsAndEachNumberFileOnceAndChangesNothingElse) {
  // Two number files, one in a folder; a third symbol reads the first again.
  const Inputs inputs{"num_scenes = 2\nzeta = # a.dat\nalpha = # \"sub/b.dat\"\nagain = # \"a.dat\"\n",
                      "@zeta@ @alpha@ @again@\n",
                      {{"a.dat", "1 2 3 4\n"}}};
  TempDir plain, listed, dry;
  // sub/b.dat is made in all three folders before lay_out.
  for (const TempDir* dir : {&plain, &listed, &dry}) {
    fs::create_directory(dir->path / "sub");
    write_file(dir->path / "sub" / "b.dat", "5 6\n");
    lay_out(dir->path, inputs);
  }
  const RunResult without = run_binary(plain.path, {"scene"});
  const RunResult with = run_binary(listed.path, {"--inputs", "inputs.txt", "scene"});
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.status, without.status);
  // The run with --inputs must match the plain run in status, both outputs and frames.
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.err, without.err);
  EXPECT_EQ(frames_in(listed.path), frames_in(plain.path));
  // Template, definitions, then the number files in the order of their
  // symbols' names (again, alpha, zeta), each name once.
  const std::string list = "scene.pov\nscene.var\na.dat\nsub/b.dat\n";
  EXPECT_EQ(read_file(listed.path / "inputs.txt"), list);
  // The root as given, and a dry run lists what it read.
  EXPECT_EQ(run_binary(dry.path, {"--dry-run", "--inputs=inputs.txt", "./scene"}).status, 0);
  EXPECT_EQ(read_file(dry.path / "inputs.txt"), "./scene.pov\n./scene.var\na.dat\nsub/b.dat\n");
  // A dry run leaves no frame, but the list is still written.
  EXPECT_EQ(frames_in(dry.path), (std::map<std::string, std::string>{}));
}

// A name holding a carriage return or a newline is left out of the list without any message, and
// the other names are still listed.
TEST(InputList, LeavesOutANameThatHoldsALineBreak) {
  // A carriage return alone stays in a definition line; a root may hold
  // anything.
  TempDir dir;
  // h's number file name holds "\r" inside the quotes, so it stays on the definition line and is
  // read as part of the name.
  const Inputs inputs{"num_scenes = 1\nh = # \"h\rx.dat\"\nk = # k.dat\n", "@h@ @k@\n",
                      {{"h\rx.dat", "1\n"}, {"k.dat", "2\n"}}};
  lay_out(dir.path, inputs);
  RunResult run = run_binary(dir.path, {"--inputs", "inputs.txt", "scene"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Only k.dat is listed after the two root files; h's name is left out.
  EXPECT_EQ(read_file(dir.path / "inputs.txt"), "scene.pov\nscene.var\nk.dat\n");
  write_file(dir.path / "two\nlines.var", inputs.definitions);
  write_file(dir.path / "two\nlines.pov", inputs.templ);
  // With the root "two\nlines", the template and definition file names both hold a newline, so
  // only k.dat remains in the list.
  run = run_binary(dir.path, {"--inputs", "inputs.txt", "two\nlines"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir.path / "inputs.txt"), "k.dat\n");
}

// The input list is replaced only after a run that succeeds. A failed run leaves the old file and
// no hidden file beside it.
TEST(InputList, TakesItsPlaceOnlyWhenTheRunSucceeds) {
  // An error in frame 1, and a warning after the last frame under --strict.
  const std::pair<Inputs, std::vector<std::string>> cases[] = {
      {{"num_scenes = 3\nc = cur_scene - 2\n", "&c\n@missing@\n&\n", {{"inputs.txt", "old\n"}}},
       {"--inputs", "inputs.txt", "--line-map", "map.txt", "scene"}},
      {{"num_scenes = 1\n", "a\n", {{"inputs.txt", "old\n"}, {"scene_1.pov", "earlier\n"}}},
       {"--strict", "--inputs", "inputs.txt", "scene"}},
  };
  for (const auto& [inputs, args] : cases) {
    TempDir dir;
    lay_out(dir.path, inputs);
    const RunResult run = run_binary(dir.path, args);
    // The first argument labels each case.
    EXPECT_EQ(run.status, 1) << args[0];
    // The older list must survive even though the frames before the failure were written.
    EXPECT_EQ(read_file(dir.path / "inputs.txt"), "old\n") << args[0];
    // Nothing is left aside either.
    for (const auto& [name, bytes] : entries_in(dir.path)) EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// The input list is refused like the other records. It also may not share a file with --values or
// --line-map.
TEST(InputList, IsNeverWrittenOverAnInputAFrameOrAnotherRecord) {
  const std::string nothing = ": nothing was written; name another file for --inputs\n";
  // The definitions write "./h.dat", so that message names the number file as "./h.dat". A dry run
  // is still refused on scene_0.pov, a frame it would have written.
  const RefusedLines cases = {
      {{"--inputs", "scene.pov"},
       "meridex: the input list scene.pov would write over the template scene.pov" + nothing},
      {{"--inputs", "scene.var"},
       "meridex: the input list scene.var would write over the definition file scene.var" + nothing},
      {{"--inputs", "h.dat"},
       "meridex: the input list h.dat would write over the number file ./h.dat of \"h\"" + nothing},
      {{"--inputs=./scene_1.pov"},
       "meridex: the input list ./scene_1.pov would write over frame scene_1.pov of this run" + nothing},
      {{"--dry-run", "--inputs", "scene_0.pov"},
       "meridex: the input list scene_0.pov would write over frame scene_0.pov of this run" + nothing},
      {{"--values", "out.txt", "--inputs", "./out.txt"},
       "meridex: --values and --inputs both name ./out.txt: nothing was written; name two files\n"},
      {{"--inputs", "out.txt", "--line-map", "out.txt"},
       "meridex: --line-map and --inputs both name out.txt: nothing was written; name two files\n"},
  };
  // h is read from "./h.dat", which the number-file message names as written.
  expect_refused("num_scenes = 2\nh = # \"./h.dat\"\n", cases);
}

// A list that cannot be written fails the run, and it does so before any frame is written.
TEST(InputList, ThatCannotBeWrittenSaysWhy) {
  TempDir dir;
  lay_out(dir.path, {"num_scenes = 2\n", "a\n", {}});
  // The folder is missing, so the list cannot be made, and no frame may be written either (checked
  // below).
  RunResult run = run_binary(dir.path, {"--inputs", "no/such/folder/inputs.txt", "scene"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write the input list no/such/folder/inputs.txt: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir.path / "scene_0.pov"));
  // /dev/full opens but cannot be written, so its contents are reported as incomplete.
  run = run_binary(dir.path, {"--inputs", "/dev/full", "scene"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "meridex: cannot write the input list /dev/full: No space left on device; what it holds is "
                     "incomplete\n");
}

// A failing run whose standard output keeps its usual report, while standard error carries a note
// naming the definition at fault.
struct FaultCase {
  const char* what;
  Inputs inputs;
  std::string out;   // all of standard output, as without the note
  std::string note;  // all of standard error with -q: the note is no warning
};

// Each case run with -q: its report, status 1, and all of standard error,
// with {dir} standing for the folder it ran in.
template <std::size_t N>
void check_faults(const FaultCase (&cases)[N]) {
  for (const FaultCase& c : cases) {
    TempDir dir;
    lay_out(dir.path, c.inputs);
    // -q silences warnings, so standard error holds only the note.
    RunResult run = run_binary(dir.path, {"-q", "scene"});
    std::string note = c.note;
    // Only the first "{dir}" is replaced. 5 is the length of "{dir}".
    if (const std::size_t at = note.find("{dir}"); at != std::string::npos)
      note.replace(at, 5, fs::canonical(dir.path).string());
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, note) << c.what;
  }
}

// When a definition cannot be evaluated, the note names the definition and its line, not the
// template line that asked for it.
TEST(Errors, NameTheDefinitionAtFaultOnStandardError) {
  // A chain deeper than the evaluator's recursion, ending in a text.
  std::string chain = "num_scenes = 1\nlabel = \"a\"\n";
  for (int i = 0; i < 300; ++i) chain += "c" + std::to_string(i) + " = c" + std::to_string(i + 1) + " + 1\n";
  chain += "c300 = label * 2\n";
  // In the last case the block asks for label as a number directly, so no definition is at fault
  // and standard error stays empty.
  const FaultCase cases[] = {
      {"a text in arithmetic",
       {"num_scenes = 1\nlabel = \"a\"\n\nwidth = label * 2\n", "w @width@\n", {}},
       "\nSymbol -label- could not be evaluated numerically\nscene.pov: Syntax error on line 1\n",
       "meridex: scene.var:4: error in the definition of \"width\"\n"},
      {"and, through another definition",
       {"num_scenes = 1\nboth = (x > 0) and (x < 1)\nshown = both + 1\n", "@shown@\n", {}},
       "\nAND\nscene.pov: Unsupported function on line 1\n",
       "meridex: scene.var:2: error in the definition of \"both\"\nmeridex: scene.var:2: \"and\" "
       "and \"or\" cannot be "
       "evaluated: multiply comparisons for \"and\", (a > 0) * (b > 0), and add them for \"or\", "
       "(a > 0) + (b > 0) > "
       "0\n"},
      {"a chain deeper than recursion goes",
       {chain, "@c0@\n", {}},
       "\nSymbol -label- could not be evaluated numerically\nscene.pov: Syntax error on line 1\n",
       "meridex: scene.var:303: error in the definition of \"c300\"\n"},
      {"a misspelt name",
       {"num_scenes = 1\nspeed = 2\npos = sped * x\n", "@pos@\n", {}},
       "\nsped in definition of pos\nscene.var: Symbol not defined\n",
       "meridex: scene.var:3: \"sped\" is used in the definition of \"pos\" and defined nowhere\n"},
      {"a text asked for by the template itself: no definition at fault",
       {"num_scenes = 1\nlabel = \"a\"\n", "&label\n&\n", {}},
       "\nSymbol -label- could not be evaluated numerically\nscene.pov: Syntax error on line 2\n",
       ""},
  };
  check_faults(cases);
}

// Mistakes such as "and", unknown functions and the wrong comment sign draw a hint line after the
// note.
TEST(Errors, CommonMistakesGetAHintOnStandardError) {
  // Shared by the "and" and "or" cases.
  const std::string and_or =
      "\"and\" and \"or\" cannot be evaluated: multiply comparisons for \"and\", (a > 0) * (b > "
      "0), and add them "
      "for \"or\", (a > 0) + (b > 0) > 0\n";
  // The shared tail after the quoted name of the missing function.
  const std::string functions =
      "\" is not a function here: the functions are sin, cos, tan, exp, log, atan, asin, "
      "acos and rnd\n";
  const FaultCase cases[] = {
      {"and",
       {"num_scenes = 1\nboth = (x > 0) and (x < 1)\n", "@both@\n", {}},
       "\nAND\nscene.pov: Unsupported function on line 1\n",
       "meridex: scene.var:2: error in the definition of \"both\"\nmeridex: scene.var:2: " +
           and_or},
      {"or, asked for by a block",
       {"num_scenes = 1\n\neither = (x > 0) or (x < 1)\n", "a\n&either\n&\n", {}},
       "\nOR\nscene.pov: Unsupported function on line 3\n",
       "meridex: scene.var:3: error in the definition of \"either\"\nmeridex: scene.var:3: " +
           and_or},
      {"abs",
       {"num_scenes = 1\nd = abs x\n", "@d@\n", {}},
       "\nabs in definition of d\nscene.var: Symbol not defined\n",
       "meridex: scene.var:2: \"abs\" is used in the definition of \"d\" and defined "
       "nowhere\nmeridex: scene.var:2: "
       "\"abs" +
           functions},
      {"sqrt, min and floor",
       {"num_scenes = 1\nr = sqrt(x)\nm = min(x, 1)\nf = floor x\n", "@r@\n", {}},
       "\nfloor in definition of f\nscene.var: Symbol not defined\n",
       "meridex: scene.var:4: \"floor\" is used in the definition of \"f\" and defined "
       "nowhere\nmeridex: scene.var:4: "
       "\"floor" +
           functions},
      {"a comment line begun with #",
       {"num_scenes = 1\n# the camera path\n", "a\n", {}},
       "\n# the camera path\n\nscene.var: Syntax error on line 2\n",
       "meridex: scene.var:2: \"#\" does not begin a comment: comments go in braces, { like this "
       "}\n"},
      {"a comment line begun with //",
       {"  // the camera path\nnum_scenes = 1\n", "a\n", {}},
       "\n  // the camera path\n\nscene.var: Syntax error on line 1\n",
       "meridex: scene.var:1: \"//\" does not begin a comment: comments go in braces, { like this "
       "}\n"},
      {"no scenes",
       {"num_scenes = 4\n{ not yet }\nnum_scenes = 0\n", "a\n", {}},
       "scene.var: Nothing to do - num_scenes not defined\n",
       "meridex: scene.var:3: num_scenes must be above 0: it is the number of frames to write, and "
       "this line makes "
       "it 0\n"},
      {"a number file not there",
       {"num_scenes = 1\nh = # heights.dat\n", "@h@\n", {}},
       "\nheights.dat\nscene.var: File system error on line 2\n",
       "meridex: heights.dat: No such file or directory; number file names are relative to the "
       "folder meridex "
       "runs in, here {dir}\n"},
  };
  check_faults(cases);
}

// One command line with its status, output, error and whether a frame was written.
struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;        // all of standard output, or its start with out_starts
  std::string err;        // a part of standard error; empty: none at all
  bool frames;            // scene_0.pov written
  bool out_starts = false;
};

// How options and the root are taken, and what each mistake prints. Refused lines print the usage
// on standard output with status 1.
TEST(CommandLine, OptionsRootAndMistakes) {
  // The usage text printed on standard output for every refused command line.
  const std::string usage =
      "MERIDEX <root file>\n"
      "  where rootfile.dat is the template file\n"
      "  and   rootfile.var is the variable definition file\n";
  // A lone "-x" is taken as a root and fails opening "-x.pov". Followed by a root, "-x" is an
  // unknown option. "--help" wins even after a root. "--" alone leaves no root.
  const CommandCase cases[] = {
      {{"scene"}, 0, "", "", true},
      {{"-q", "scene"}, 0, "", "", true},
      {{"scene", "--quiet"}, 0, "", "", true},
      {{"--", "scene"}, 0, "", "", true},
      {{"--dry-run", "scene"}, 0, "", "", false},
      {{"--help"}, 0, "usage: meridex [options] [--] ROOT\n", "", false, true},
      {{"-h"}, 0, "usage: meridex [options] [--] ROOT\n", "", false, true},
      {{"--strict", "scene"}, 0, "", "", true},
      {{"scene", "--help"}, 0, "usage: meridex [options] [--] ROOT\n", "", false, true},
      {{"--version"}, 0, "meridex ", "", false, true},
      // One argument that is no option is a root, as it always was.
      {{"-x"}, 1, " Could not open datfile: -x.pov\n", "", false},
      {{}, 1, usage, "meridex: no root name given", false},
      {{"scene", "scene"}, 1, usage, "meridex: more than one root name", false},
      {{"-x", "scene"}, 1, usage, "meridex: unknown option \"-x\"", false},
      {{"scene", "--values"}, 1, usage, "meridex: --values needs a file name", false},
      {{"scene", "--line-map"}, 1, usage, "meridex: --line-map needs a file name", false},
      {{"--line-map=", "scene"}, 1, usage, "meridex: --line-map needs a file name", false},
      {{"--inputs", "in.txt", "scene"}, 0, "", "", true},
      {{"scene", "--inputs=in.txt"}, 0, "", "", true},
      {{"scene", "--inputs"}, 1, usage, "meridex: --inputs needs a file name", false},
      {{"--inputs=", "scene"}, 1, usage, "meridex: --inputs needs a file name", false},
      {{"--inputs"}, 1, usage, "meridex: --inputs needs a file name", false},
      {{"--inputs=in.txt"}, 1, usage, "meridex: no root name given", false},
      {{"-q"}, 1, usage, "meridex: no root name given", false},
      {{"--strict"}, 1, usage, "meridex: no root name given", false},
      {{"--"}, 1, usage, "meridex: no root name given", false},
  };
  // Each command line runs in a fresh folder laid out with one frame.
  for (const CommandCase& c : cases) {
    TempDir dir;
    lay_out(dir.path, {"num_scenes = 1\n", "frame\n", {}});
    RunResult run = run_binary(dir.path, c.args);
    std::string shown;
    // The command line joined with spaces, streamed after each failure.
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(run.status, c.status) << shown;
    // --help and --version are checked by their start only, so the rest of their text is free to
    // change.
    if (c.out_starts)
      EXPECT_TRUE(run.out.starts_with(c.out)) << shown << ": " << run.out;
    else
      EXPECT_EQ(run.out, c.out) << shown;
    // An empty err means standard error must be empty, not just unchecked.
    if (c.err.empty())
      EXPECT_EQ(run.err, "") << shown;
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << ": " << run.err;
    // Exactly the runs marked with frames leave scene_0.pov.
    EXPECT_EQ(fs::exists(dir.path / "scene_0.pov"), c.frames) << shown;
  }
}

// The help text must name each option in this form.
TEST(CommandLine, HelpNamesEveryOption) {
  TempDir dir;
  RunResult run = run_binary(dir.path, {"--help"});
  // "--  " has two spaces, so it matches the help line for "--" itself and not the "--" that
  // begins every long option.
  for (const char* option : {"--values FILE", "--line-map FILE", "--inputs FILE", "--dry-run", "-q, --quiet",
                             "--strict", "-h, --help", "--version", "--  "})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

}  // namespace

}  // namespace meridex
