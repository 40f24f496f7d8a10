#include "render/run_state.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace meridex {

namespace {

unsigned slots(const std::string& jobs) {
  RenderOptions options;
  options.jobs = jobs;
  return local_slots(options);
}

TEST(LocalSlots, ReadsTheWholeNumber) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const auto cores = static_cast<unsigned>(CPU_COUNT(&set));
  // Ten digits once read as their first nine: 0 slots, a run that waited
  // for ever.
  EXPECT_EQ(slots("0000000001"), 1U);
  EXPECT_EQ(slots("0000000000000000000000012"), 12U);
  EXPECT_EQ(slots("7"), 7U);
  EXPECT_EQ(slots("99999999999999999999999"), 4096U);
  EXPECT_EQ(slots("100%"), cores);
  EXPECT_EQ(slots("0000000100%"), cores);
  EXPECT_EQ(slots(""), cores);
}

}  // namespace

}  // namespace meridex
