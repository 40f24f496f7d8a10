#pragma once
// The value table must never be written over a file the run reads or a
// frame it writes: such a --values is refused before anything is written.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace meridex {

/// A file the run reads: what the user knows it as ("the template
/// walk.pov") and its identity.
struct InputFile {
  std::string what;
  struct stat id;
};

/// Why the value table may not be written to path, as "<path> would write
/// over <what>"; empty when it may. It may not when path is one of the
/// inputs (the same device and inode, through any link) or one of the
/// frames root_0.pov to root_<frames-1>.pov (the same file, or the same
/// place for a frame not yet written, or for a frame that is a link to
/// where path is still to be made).
std::string table_conflict(const std::string& path, const std::vector<InputFile>& inputs,
                           const std::string& root, std::int64_t frames);

/// Whether two names given for files to write reach the same regular file:
/// the same one, through any link, or for files not there yet the same name
/// in the same directory.
bool same_place(const std::string& a, const std::string& b);

}  // namespace meridex
