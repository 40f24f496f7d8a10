/*
 * Treats the registered side files as one outcome: a write failure or a failed ready or commit
 * abandons every open file. Files are readied in a first pass, and committed only after all of
 * them are ready.
 */
#include "driver/side_files.h"

#include <cstdio>

namespace meridex {

SideFiles::~SideFiles() {
  if (done_) return;
  std::string problem;
  // Not finished yet means the run ended early: files kept only for a whole run are dropped, and
  // the others are still put in place.
  if (!finish(false, problem)) std::fprintf(stderr, "meridex: %s\n", problem.c_str());
}

bool SideFiles::failed(std::string& problem) {
  for (AsideFile* file : files_)
    if (file->failed(problem)) {
      abandon(problem, file);
      return true;
    }
  return false;
}

void SideFiles::abandon(std::string& problem, const AsideFile* at_fault) {
  for (AsideFile* file : files_) {
    if (!file->is_open()) continue;
    // The one at fault has said so already, in problem.
    const std::string left = file->left_as_it_was();
    // The file at fault is described by problem already, so only the others add a line.
    if (!left.empty() && file != at_fault)
      problem +=
          "\nmeridex: " + left +
          " as well: the files of --values, --line-map and --inputs take their places all or none";
    file->discard();
  }
  done_ = true;
}

bool SideFiles::finish(bool whole_run, std::string& problem) {
  done_ = true;
  for (AsideFile* file : files_) {
    if (file->whole_run_only() && !whole_run) {
      file->discard();
      continue;
    }
    // A file that cannot be made ready stops the pass before any commit has begun.
    if (!file->ready(problem)) {
      abandon(problem, file);
      return false;
    }
  }
  // Every file is whole and checked: only a rename each is left.
  for (AsideFile* file : files_)
    if (!(file->whole_run_only() && !whole_run) && !file->commit(problem)) {
      abandon(problem, file);
      return false;
    }
  return true;
}

}  // namespace meridex
