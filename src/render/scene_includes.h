#pragma once
// The files a scene reads through #include "name": found in its bytes,
// followed into the files they name, and hashed into the frame's record so
// that an edited include renders the frames that read it again.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace meridex {

/// The names of the #include "name" directives in scene text, in order,
/// outside comments and strings. A name with a line break, a control byte
/// or a backslash is left out: it is data, never a path.
std::vector<std::string> scan_includes(std::string_view scene);

/// True for a name that stays inside the scene folder as written: not
/// empty, not absolute, no ".." part.
bool stays_inside(std::string_view name);

/// The included files of the scene folder (the current folder) that scenes
/// reach, each read and hashed once.
class IncludeTracker {
 public:
  /// folder: the real path of the scene folder, ending in '/'. warn gets
  /// one message per name that leaves it.
  IncludeTracker(std::string folder, std::function<void(const std::string&)> warn)
      : folder_(std::move(folder)), warn_(std::move(warn)) {}

  /// The hash of a frame's povray options and the files its scene reaches:
  /// options_hash itself when it reaches none. Adds those files to
  /// reached. Throws RenderFailure when a file cannot be read.
  std::string inputs_hash(const std::string& options_hash, std::string_view scene, std::set<std::string>& reached);

  /// The names inside the folder that scenes include but that are not
  /// there (povray's own, or files still to be written): watched for.
  const std::set<std::string>& absent() const { return absent_; }

 private:
  struct Known {
    bool tracked = false;
    std::string hash;
    std::vector<std::string> includes;
  };
  const Known& know(const std::string& name);
  void reach(const std::string& name, std::set<std::string>& seen);

  std::string folder_;
  std::function<void(const std::string&)> warn_;
  std::map<std::string, Known> known_;
  std::set<std::string> absent_;
};

}  // namespace meridex
