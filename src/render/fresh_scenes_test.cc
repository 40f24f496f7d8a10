#include "render/fresh_scenes.h"

#include <gtest/gtest.h>

#include <string>

namespace meridex {

namespace {

// Which of meridex's lines are about the run's own copy of a scene file:
// told by the form of the line and the file it names, whatever the words.
TEST(FreshScenes, WarningsAboutTheScratchCopiesAreToldByFormNotWording) {
  const std::string p = ".meridex-render.42/scenes/";
  struct Case {
    std::string line;
    bool dropped;
  };
  const Case cases[] = {
      {"meridex: warning: " + p + "hop_3.pov is incomplete: the run ended while it was being written\n", true},
      // Other words for the same: still the copy's.
      {"meridex: warning: " + p + "hop_12.pov was cut short\n", true},
      {"meridex: warning: " + p + "hop_0.pov", true},
      // The template and definitions are the user's own, through links.
      {"meridex: warning: " + p + "hop.pov: cannot be read again from its start\n", false},
      {"meridex: " + p + "hop.pov:8: warning: \"&\" outside any block\n", false},
      {"meridex: " + p + "hop_3.pov:1: warning: a place in the frame\n", false},
      {"meridex: warning: hop_3.pov is incomplete: the run ended while it was being written\n", false},
      {"meridex: warning: " + p + "hop_x.pov is incomplete\n", false},
      {"meridex: warning: " + p + "hop_3.povray is incomplete\n", false},
      {"meridex: warning: " + p + "hopper_3.pov is incomplete\n", false},
      {"meridex: warning: " + p + "hop_.pov is incomplete\n", false},
      {"meridex: error: " + p + "hop_3.pov is incomplete\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(about_scratch_scene(c.line, p, "hop"), c.dropped) << c.line;
}

}  // namespace

}  // namespace meridex
