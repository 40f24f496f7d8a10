/*
 * Checks that line map records written frame by frame parse back into lookups from a frame's line
 * to its template line, and that malformed or disordered text is refused with the line at fault
 * named.
 */
#include "driver/line_map.h"

#include <gtest/gtest.h>

#include <string>

namespace meridex {

namespace {

TEST(LineMap, WrittenRunsReadBackAsTemplateLines) {
  std::string text = LINE_MAP_HEADER;
  text += line_map_records(0, {{1, 1, 1}, {2, 2, 6}});
  text += line_map_records(1, {});
  text += line_map_records(12, {{1, 39, 1}, {40, 3, 52}});
  EXPECT_EQ(text.substr(sizeof LINE_MAP_HEADER - 1), "0 1 1 1\n0 2 2 6\n12 1 39 1\n12 40 3 52\n");
  LineMap map;
  std::string problem;
  ASSERT_TRUE(map.parse(text, problem)) << problem;
  // {frame, frame line, template line}; 0: no such line.
  const std::uint64_t cases[][3] = {
      {0, 1, 1}, {0, 2, 6}, {0, 3, 7}, {0, 4, 0}, {0, 0, 0}, {1, 1, 0},
      {12, 39, 39}, {12, 40, 52}, {12, 42, 54}, {12, 43, 0}, {13, 1, 0},
  };
  for (const auto& [frame, line, expected] : cases)
    EXPECT_EQ(map.template_line(static_cast<std::int64_t>(frame), line), expected) << frame << " " << line;
}

TEST(LineMap, RefusesWhatIsNotAMap) {
  const std::string header = LINE_MAP_HEADER;
  // A run overlapping the one before it, or belonging to an earlier frame, is out of order.
  const std::pair<std::string, std::string> cases[] = {
      {"", "line 1: not a meridex line map"},
      {"0 1 1 1\n", "line 1: not a meridex line map"},
      {header + "0 1 1\n", "line 2: not FRAME FIRST_LINE COUNT TEMPLATE_LINE"},
      {header + "0 1 1 1 \n", "line 2: not FRAME FIRST_LINE COUNT TEMPLATE_LINE"},
      {header + "0 1 0 1\n", "line 2: not FRAME FIRST_LINE COUNT TEMPLATE_LINE"},
      {header + "0 0 1 1\n", "line 2: not FRAME FIRST_LINE COUNT TEMPLATE_LINE"},
      {header + "-1 1 1 1\n", "line 2: not FRAME FIRST_LINE COUNT TEMPLATE_LINE"},
      {header + "0 1 1 99999999999999999999\n", "line 2: not FRAME FIRST_LINE COUNT TEMPLATE_LINE"},
      {header + "0 1 2 1\n0 2 1 5\n", "line 3: out of order"},
      {header + "1 1 1 1\n0 1 1 1\n", "line 3: out of order"},
  };
  for (const auto& [text, expected] : cases) {
    LineMap map;
    std::string problem;
    EXPECT_FALSE(map.parse(text, problem)) << text;
    EXPECT_EQ(problem, expected) << text;
  }
}

}  // namespace

}  // namespace meridex
