#pragma once
// For tests: runs that end in-process, with the report they printed.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/errors.h"
#include "driver/run.h"

/// Thrown instead of exiting when a test has installed its handler.
struct RunEnded {};

/// Installs the throwing end-of-run handler and a fresh run state for the
/// lifetime of a test.
class InProcessRun {
 public:
  InProcessRun() : old_(set_end_run_handler([] { throw RunEnded{}; })) { reset_run_state(); }
  ~InProcessRun() {
    set_end_run_handler(old_);
    reset_run_state();
  }

 private:
  EndRunHandler old_;
};

/// Runs body; returns what it printed if it ended the run, or "(returned)".
inline std::string report_of(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  try {
    body();
  } catch (const RunEnded&) {
    return testing::internal::GetCapturedStdout();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  testing::internal::GetCapturedStdout();
  return "(returned)";
}
