/*
 * Tests the povray report helpers on sample outputs. The cases cover choosing lines after the
 * banner, joining wrapped lines, falling back to the last 30, rewriting frame-file places through
 * a mapping, writing frames as ranges, grouping failures by report and choosing the headline.
 */
#include "render/povray_errors.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

using Lines = std::vector<std::string>;

TEST(PovrayErrors, LinesAfterTheBannerWithWrappedLinesJoined) {
  // The banner lines are cleared and the "====" header is dropped. The "\r" is stripped and "
  // identifier…" is joined onto the line before, keeping its space. The trailing blank line is
  // removed.
  const std::string output =
      "Persistence of Vision(tm) Ray Tracer\n  Warning Stream to console.......On \n"
      "==== [Parsing...] ===========\n"
      "File 'a_3.pov' line 4: Parse Error: Expected 'numeric expression', undeclared\n"
      " identifier 'foo' found instead\r\n"
      "Fatal error in parser: Cannot parse input.\nRender failed\n\n";
  EXPECT_EQ(povray_lines(output),
            (Lines{"File 'a_3.pov' line 4: Parse Error: Expected 'numeric expression', undeclared identifier 'foo' "
                   "found instead",
                   "Fatal error in parser: Cannot parse input.", "Render failed"}));
  // Without povray's banner (it did not start), the last lines as they are.
  std::string many;
  for (int i = 0; i < 40; ++i) many += " line " + std::to_string(i) + "\n";
  const Lines tail = povray_lines(many);
  ASSERT_EQ(tail.size(), 30u);
  EXPECT_EQ(tail.front(), " line 10");
}

TEST(PovrayErrors, PlacesInTheFrameBecomeTemplateLines) {
  // Any of these names counts as the frame file; "a_30.pov" is not one of them.
  const Lines names{"a_3.pov", ".meridex-render.9/f3.pov", "f3.pov"};
  // Adds 5 to a line number, and 99 maps to 0, the value that keeps a place unmapped.
  const auto map = [](std::uint64_t n) -> std::uint64_t { return n == 99 ? 0 : n + 5; };
  const struct {
    std::string line, mapped;
  } cases[] = {
      {"File 'a_3.pov' line 4: Parse Error: x", "a.pov line 9: Parse Error: x"},
      {"File 'f3.pov' line 1: Warning: y File '.meridex-render.9/f3.pov' line 2: z",
       "a.pov line 6: Warning: y a.pov line 7: z"},
      {"File 'look.inc' line 4: Parse Error: x", "File 'look.inc' line 4: Parse Error: x"},  // another file
      {"File 'a_30.pov' line 4: x", "File 'a_30.pov' line 4: x"},                            // another frame
      {"File 'a_3.pov' line 99: x", "File 'a_3.pov' line 99: x"},                            // not in the map
      {"File 'a_3.pov' line 4 x", "File 'a_3.pov' line 4 x"},                                // not a place
      {"File 'a_3.pov", "File 'a_3.pov"},
  };
  // Cases cover two places in one line (1 to 6, 2 to 7), a name not listed, a missing ':' and a
  // missing "' line ".
  for (const auto& c : cases) EXPECT_EQ(map_places(c.line, names, "a.pov", map), c.mapped) << c.line;
}

TEST(PovrayErrors, FramesAsRangesAndGroupsByReport) {
  EXPECT_EQ(frame_ranges({}), "");
  EXPECT_EQ(frame_ranges({7}), "7");
  // A run of two frames, 40 and 41, is still written as a range.
  EXPECT_EQ(frame_ranges({3, 4, 5, 37, 40, 41}), "3-5, 37, 40-41");

  FailureGroups groups;
  const Lines parse{"Possible Parse Error: no x.inc", "Parse Error: at a.pov line 9", "Render failed"};
  EXPECT_TRUE(groups.add(5, "povray exit status 1", parse));
  EXPECT_TRUE(groups.add(2, "povray was killed by SIGKILL", {}));
  EXPECT_FALSE(groups.add(3, "povray exit status 1", parse));
  EXPECT_FALSE(groups.add(4, "povray exit status 1", parse));
  // Same reason but different lines, so frame 6 starts a new group.
  EXPECT_TRUE(groups.add(6, "povray exit status 1", {"Render failed"}));
  // Frames added as 5, 3, 4 print as "3-5". The killed group has no lines, so no headline or colon
  // follows.
  EXPECT_EQ(groups.summary(), (Lines{"frames 3-5 (povray exit status 1): Parse Error: at a.pov line 9",
                                     "frame 2 (povray was killed by SIGKILL)",
                                     "frame 6 (povray exit status 1): Render failed"}));
}

TEST(PovrayErrors, HeadlineIsTheReasonNotTheConfigurationFiles) {
  // povray prints this line on every run, so it must never be chosen.
  const std::string conf = "povray: cannot open the user configuration file /h/.povray/3.7/povray.conf: No such file";
  const struct {
    Lines lines;
    std::string headline;
  } cases[] = {
      {{conf, "", "Problem with option setting", "/usr/bin/povray -D +Wx +Ia_0.pov", "Failed to parse command-line option"},
       "Failed to parse command-line option"},
      {{conf, "Possible Parse Error: x", "Parse Error: y", "Render failed"}, "Parse Error: y"},
      {{conf, "Fatal error: z", "Render failed"}, "Fatal error: z"},
      {{conf, "", "ssh: connect to host r1 port 22: Connection refused", "-----"},
       "ssh: connect to host r1 port 22: Connection refused"},
      {{conf, ""}, ""},
      {{}, ""},
  };
  // A case falls back to "ailed", one to the lowercase "rror" pass, one to the first non-blank
  // line, and with only conf and blank lines the result is empty.
  for (const auto& c : cases) EXPECT_EQ(povray_headline(c.lines), c.headline) << c.lines.size();
}

}  // namespace

}  // namespace meridex
