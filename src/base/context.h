#pragma once
// What every layer of a run shares. Each layer above extends it with what it
// owns, and the driver's Run is the whole: one object per run, passed by
// reference, so that two runs in one process never see each other.

#include <cstdint>

#include "base/error.h"
#include "base/warnings.h"

namespace meridex {

struct Context {
  /// The file and line being processed, named by errors.
  Where where;
  Warnings warnings;
  /// The frame being made, counted from 0 as in R_0.pov; -1 outside frames.
  std::int64_t frame = -1;
};

}  // namespace meridex
