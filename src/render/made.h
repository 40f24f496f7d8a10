#pragma once
// ROOT.made: what each made file (the video, the GIF, the contact sheet,
// the plot, the preview GIF) was last made from, so that a run makes again
// only those whose inputs changed. A line per kind:
//
//   KIND INPUTS-SHA256 BYTES MTIME INODE
//
// where the last three tell the file as it was made: a file changed or
// removed since then is made again. A line that does not read is ignored.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "render/record.h"

namespace meridex {

/// What tells a program file apart from another: its path, bytes, mtime
/// and inode, so that a tool upgraded or replaced makes its files again;
/// "missing" when it cannot be read.
std::string program_identity(const std::string& path);

/// The inputs of a file made by running argv: the command line word by
/// word, its program's identity, and extra (what else went in: the frames'
/// identities, a sound track's hash).
std::string command_inputs(const std::vector<std::string>& argv, std::string_view extra);

class MadeStamps {
 public:
  explicit MadeStamps(std::string path) : path_(std::move(path)) {}

  /// Reads the file (none: nothing was made); throws RenderFailure when it
  /// cannot.
  void load();

  /// True when target is, unchanged, the file last made under kind from
  /// inputs (a hash of everything that went into it).
  bool current(const std::string& kind, const std::string& inputs, const std::string& target) const;

  /// Notes that target was just made under kind from inputs: the file is
  /// written aside as scratch_path, flushed and renamed over ROOT.made.
  /// Throws RenderFailure when a step fails.
  void note(const std::string& kind, const std::string& inputs, const std::string& target,
            const std::string& scratch_path);

 private:
  struct Stamp {
    std::string inputs;
    ImageIdentity file;
  };
  std::string path_;
  std::map<std::string, Stamp> stamps_;
};

}  // namespace meridex
