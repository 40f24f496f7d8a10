#include "render/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace meridex {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The run's loop reads the stop signals after looking at its children; an
// end read there must still end the next wait, or a freed slot idles.
TEST(SignalWatch, AChildsEndReadByTheStopCheckEndsTheNextWait) {
  SignalWatch signals;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(signals.stop_signal(), 0) << "a child's end is no stop";

  auto start = Clock::now();
  signals.wait(10000);
  EXPECT_LT(seconds_since(start), 5.0) << "the end read by stop_signal was lost";

  // Once seen, the end does not end later waits.
  start = Clock::now();
  signals.wait(300);
  EXPECT_GE(seconds_since(start), 0.25);
}

}  // namespace

}  // namespace meridex
