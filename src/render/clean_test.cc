#include "render/clean.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

// Only the names meridex and povray give a frame's files are a frame's.
TEST(Clean, OnlyAFramesOwnNameIsTakenForIt) {
  EXPECT_EQ(frame_of_name("hop_16.pov", "hop", ".pov"), 16);
  EXPECT_EQ(frame_of_name("hop_0.png", "hop", ".png"), 0);
  EXPECT_EQ(frame_of_name("my hop_7.png", "my hop", ".png"), 7);
  for (const char* name : {"hop_016.pov", "hop_16.pov~", "hop_16.png", "hop_-1.pov", "hop_+1.pov", "hop_.pov",
                           "hop16.pov", "hopper_16.pov", "xhop_16.pov", "hop_1x.pov", "hop_16.pov.bak",
                           "hop_99999999999999999999.pov", "hop_16 .pov"})
    EXPECT_EQ(frame_of_name(name, "hop", ".pov"), -1) << name;
}

}  // namespace

}  // namespace meridex
