#pragma once
// What every layer of a run shares. Each layer above extends it with what it
// owns, and the driver's Run is the whole: one object per run, passed by
// reference, so that two runs in one process never see each other.

#include "base/error.h"

struct Context {
  /// The file and line being processed, named by errors.
  Where where;
};
