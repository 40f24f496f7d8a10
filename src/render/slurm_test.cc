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
