#pragma once
// The side files of a run (--values, --line-map, --inputs) are one
// outcome: all of them take their places or none does, so one that could
// not be made never leaves the others replaced by a run the user has to do
// again.

#include <string>
#include <vector>

#include "driver/aside_file.h"

namespace meridex {

class SideFiles {
 public:
  SideFiles() = default;
  SideFiles(const SideFiles&) = delete;
  SideFiles& operator=(const SideFiles&) = delete;
  /// A run that ends by an error finishes them as finish(false) does (what
  /// they hold is a true record of the frames written), and says on
  /// standard error when that fails.
  ~SideFiles();

  /// Takes part a file that opened; it must outlive this.
  void add(AsideFile& file) { files_.push_back(&file); }
  /// Whether a write to any of them failed; then problem says why and what
  /// became of every file, and none will take its place.
  bool failed(std::string& problem);
  /// Gives every file up, each path keeping what it was, after problem
  /// (which says why, of the file at_fault when there is one) and a line
  /// for each other file left as it was.
  void abandon(std::string& problem, const AsideFile* at_fault = nullptr);
  /// Readies every file and, only when all are ready, puts each in place;
  /// files only_for_a_whole_run take part when whole_run. False with
  /// problem set when one fails: then none replaced its path.
  bool finish(bool whole_run, std::string& problem);

 private:
  std::vector<AsideFile*> files_;
  bool done_ = false;
};

}  // namespace meridex
