#include "render/slurm.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

TEST(SlurmJobs, RecordsOfScontrolOneLineEach) {
  // A finished task, a failed one, and the pending rest sharing a record;
  // a folder of the user's that looks like a key does not count.
  const std::string text =
      "JobId=41 ArrayJobId=40 ArrayTaskId=0 JobName=meridex-render JobState=COMPLETED Reason=None "
      "ExitCode=0:0 NodeList=node1 WorkDir=/x JobState=FAILED\n"
      "JobId=42 ArrayJobId=40 ArrayTaskId=1 JobState=FAILED Reason=NonZeroExitCode ExitCode=3:0 "
      "NodeList=node2 Command=/a b/task.sh\n"
      "JobId=40 ArrayJobId=40 ArrayTaskId=2-9%4 JobState=PENDING Reason=JobArrayTaskLimit ExitCode=0:0 "
      "NodeList=(null)\n"
      "\n";
  const std::vector<SlurmTask> records = parse_slurm_jobs(text);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].task, "0");
  EXPECT_EQ(records[0].state, "COMPLETED");
  EXPECT_EQ(records[0].node, "node1");
  EXPECT_EQ(records[1].task, "1");
  EXPECT_EQ(records[1].state, "FAILED");
  EXPECT_EQ(records[1].reason, "NonZeroExitCode");
  EXPECT_EQ(records[1].exit_code, "3:0");
  EXPECT_EQ(records[2].task, "2-9%4");
  EXPECT_EQ(records[2].state, "PENDING");
  EXPECT_TRUE(parse_slurm_jobs("slurm_load_jobs error: Invalid job id specified\n").empty());
}

TEST(SlurmJobs, FinalStates) {
  for (const char* state : {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY"})
    EXPECT_TRUE(slurm_state_final(state)) << state;
  for (const char* state : {"PENDING", "RUNNING", "COMPLETING", "CONFIGURING", "REQUEUED", ""})
    EXPECT_FALSE(slurm_state_final(state)) << state;
}

}  // namespace

}  // namespace meridex

namespace meridex {
namespace {

std::vector<std::int64_t> frames_upto(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t k = 0; k < n; ++k) out.push_back(k);
  return out;
}

// Short frames share tasks of about 20 s, but no fewer tasks than two for
// each slot; long or unknown frames get a task each; the order is kept.
TEST(SlurmChunks, SizeFromTheRecordedTimes) {
  struct Case {
    std::vector<double> expected;
    std::size_t slots;
    std::size_t first_task, last_task;
  };
  const std::vector<double> unknown;
  const Case cases[] = {
      {unknown, 2, 1, 1},                              // nothing recorded
      {std::vector<double>(100, 30.0), 2, 1, 1},       // long frames
      {std::vector<double>(100, 0.5), 0, 34, 33},      // 20 s / 0.5 s: 40 at most, three tasks, evened
      {std::vector<double>(100, 0.5), 4, 25, 25},      // each slot's share 12.5 s: one task a slot
      {std::vector<double>(100, 0.3), 3, 34, 33},      // 10 s a slot: one task a slot, evened
      {std::vector<double>(100, 1.0), 4, 12, 11},      // 25 s a slot: two tasks a slot at least, evened
      {std::vector<double>(100, 0.5), 200, 1, 1},      // more slots than frames
  };
  for (const Case& c : cases) {
    const auto chunks = slurm_chunks(frames_upto(100), c.expected, c.slots);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().size(), c.first_task) << c.slots;
    EXPECT_EQ(chunks.back().size(), c.last_task) << c.slots;
    std::vector<std::int64_t> all;
    for (const auto& chunk : chunks) {
      EXPECT_LE(chunk.size(), c.first_task);
      EXPECT_GE(chunk.size(), c.last_task);
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(all, frames_upto(100));
  }
  // One frame never rendered among timed ones: unknown, a task each.
  std::vector<double> one_missing(100, 0.5);
  one_missing[7] = 0;
  EXPECT_EQ(slurm_chunks(frames_upto(100), one_missing, 0).size(), 100U);
}

}  // namespace
}  // namespace meridex
