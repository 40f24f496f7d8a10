#include "render/scene_includes.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

using Names = std::vector<std::string>;

TEST(ScanIncludes, FindsTheNamesOfIncludeDirectivesOnly) {
  const struct {
    std::string scene;
    Names names;
  } cases[] = {
      {"#include \"a.inc\"\nsphere { 0, 1 }\n#include \"sub/b.inc\"", {"a.inc", "sub/b.inc"}},
      {"#  include\n  \"c.inc\"", {"c.inc"}},                           // blanks and a line end between
      {"#include /* why */ \"d.inc\"", {"d.inc"}},                      // a comment between
      {"#include \"colors.inc\" #include \"colors.inc\"", {"colors.inc", "colors.inc"}},
      {"// #include \"no.inc\"\n", {}},                                 // in a line comment
      {"/* a /* nested */ #include \"no.inc\" */ #include \"e.inc\"", {"e.inc"}},
      {"#declare S = \"#include \\\"no.inc\\\"\";", {}},                // inside a string
      {"#includes \"no.inc\" #include_x \"no.inc\"", {}},                // another word
      {"#include S  #include concat(\"a\", \"b\")", {}},                 // not a plain string
      {"#include \"line\nbreak.inc\"", {}},                             // a line break is data
      {"#include \"tab\t.inc\" #include \"a\\\\b.inc\" #include \"\"", {}},
      {"#include \"unclosed.inc", {}},
      {"#include \"/abs/f.inc\" #include \"../up.inc\"", {"/abs/f.inc", "../up.inc"}},
      {"#include \"sp ace's \\$(x).inc\"", {}},                          // a backslash: left out
      {"#include \"sp ace's $(x).inc\"", {"sp ace's $(x).inc"}},         // odd but plain: a name
  };
  for (const auto& c : cases) EXPECT_EQ(scan_includes(c.scene), c.names) << c.scene;
}

TEST(ScanIncludes, StaysInsideRefusesNamesThatLeaveTheFolder) {
  for (const char* name : {"a.inc", "sub/a.inc", "./a.inc", "a..b.inc"}) EXPECT_TRUE(stays_inside(name)) << name;
  for (const char* name : {"", "/etc/passwd", "../a.inc", "sub/../../a.inc", "sub/.."})
    EXPECT_FALSE(stays_inside(name)) << name;
}

}  // namespace

}  // namespace meridex
