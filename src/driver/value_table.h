#pragma once
// The value table (--values): a header of the numeric symbols, then a row
// per frame of the values taken in it. A table that is, or will be, a
// regular file is written beside it under a temporary name and put in its
// place only once every byte is written, so a table that could not be
// written whole never takes the place of the file that was there.

#include <cstdio>
#include <string>

#include "base/file.h"
#include "definitions/definitions.h"

namespace meridex {

class ValueTable {
 public:
  ValueTable() = default;
  ValueTable(const ValueTable&) = delete;
  ValueTable& operator=(const ValueTable&) = delete;
  /// Finishes a table still open, as finish does (the rows so far are a true
  /// record of the frames written), or removes a failed one's temporary file.
  ~ValueTable();

  /// Starts the table for path; false with problem set (the system's reason)
  /// when it cannot be created.
  bool open(const std::string& path, std::string& problem);
  /// Writes the header row, and a row of the values taken in S.frame.
  void header(Definitions& S);
  void row(Definitions& S);
  /// Whether a write failed; then problem says why and what became of the
  /// file.
  bool failed(std::string& problem) const;
  /// Writes the rest, checks it and puts it in place; false with problem
  /// set when that fails.
  bool finish(std::string& problem);

 private:
  void put(std::string& line);
  std::string outcome() const;

  File file_;
  // The name given, the file it stands for, and the temporary file written
  // in its place (empty when written directly: a device or a pipe).
  std::string path_;
  std::string target_;
  std::string aside_;
  int error_ = 0;
};

}  // namespace meridex
