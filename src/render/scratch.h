#pragma once
// The scratch folder of a run: .meridex-render.PID in the scene folder (the
// same file system as the images, so that a finished image is renamed into
// place), removed when the run ends however it ends. A folder of that form
// whose process is gone was left by a run that was killed, and the next
// run removes it, with what that run left on other machines.

#include <string>
#include <vector>

namespace meridex {

/// The folder name for a process: ".meridex-render.PID".
std::string scratch_name(long pid);

class Scratch {
 public:
  /// Makes the folder in the current folder; throws RenderFailure.
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& name() const { return name_; }
  /// name/part
  std::string at(const std::string& part) const { return name_ + "/" + part; }

 private:
  std::string name_;
};

/// A scratch folder in the current folder whose run is dead, with the
/// machines that run used (its file "remote": the ssh command's words on
/// the first line, a login per line after it).
struct StaleScratch {
  std::string name;
  std::vector<std::string> ssh;
  std::vector<std::string> logins;
  /// The Slurm job it submitted (its file "slurm-job"), or empty.
  std::string slurm_job;
};

/// The stale scratch folders in the current folder.
std::vector<StaleScratch> find_stale_scratch();

/// Removes a folder and everything in it; false when something stays.
bool remove_tree(const std::string& path);

}  // namespace meridex
