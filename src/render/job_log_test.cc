#include "render/job_log.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

TEST(JobLog, ReadsWholeLinesAndSkipsTheRest) {
  LoggedAttempt a;
  ASSERT_TRUE(parse_job_log_line("3\tuser@host\t1700000000.123\t  1.250\t0\t0\t0\t0\tsh -c x", a));
  EXPECT_EQ(a.seq, 3U);
  EXPECT_EQ(a.host, "user@host");
  EXPECT_DOUBLE_EQ(a.seconds, 1.25);
  EXPECT_EQ(a.exitval, 0);
  ASSERT_TRUE(parse_job_log_line("12\t:\t0\t2\t0\t0\t255\t9\t", a));
  EXPECT_EQ(a.exitval, 255);
  EXPECT_EQ(a.signal, 9);
  // The header, lines cut short, and numbers that do not read whole: an
  // over-long sequence number once threw and ended the program with its
  // scratch folder left.
  for (const char* line : {"Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand",
                           "4\thost\t0\t1.0\t0\t0\t0", "99999999999999999999999999\thost\t0\t1\t0\t0\t0\t0\tc",
                           "5\thost\t0\tfast\t0\t0\t0\t0\tc", "6\thost\t0\t1\t0\t0\t1x\t0\tc",
                           "7\thost\t0\t1\t0\t0\t99999999999\t0\tc", "8\t\t0\t1\t0\t0\t0\t0\tc", ""})
    EXPECT_FALSE(parse_job_log_line(line, a)) << line;
}

}  // namespace

}  // namespace meridex
