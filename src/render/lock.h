#pragma once
// One run per root at a time: an exclusive flock on ROOT.lock beside the
// record, held for the whole run, with the holder's process id in it.

#include <string>

#include "base/file.h"

class RootLock {
 public:
  /// Takes the lock; throws RenderFailure naming the holder when another
  /// run has it.
  RootLock(const std::string& path, const std::string& root);

 private:
  Descriptor fd_;
};
