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
  /// The file, to be finished with the run's other records.
  AsideFile& file() { return file_; }

 private:
  AsideFile file_;
};

}  // namespace meridex
