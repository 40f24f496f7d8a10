#pragma once
// The value table (--values): a header of the numeric symbols, then a row
// per frame of the values taken in it, written as an AsideFile.

#include <string>

#include "definitions/definitions.h"
#include "driver/aside_file.h"

namespace meridex {

class ValueTable {
 public:
  /// Starts the table for path; false with problem set (the system's reason)
  /// when it cannot be created.
  bool open(const std::string& path, std::string& problem) { return file_.open(path, "the value table", problem); }
  /// Writes the header row, and a row of the values taken in S.frame.
  void header(Definitions& S);
  void row(Definitions& S);
  /// Whether a write failed; then problem says why and what became of the
  /// file.
  bool failed(std::string& problem) const { return file_.failed(problem); }
  /// Writes the rest, checks it and puts it in place; false with problem
  /// set when that fails.
  bool finish(std::string& problem) { return file_.finish(problem); }

 private:
  // A table still open when the run ends early is finished by it.
  AsideFile file_;
};

}  // namespace meridex
