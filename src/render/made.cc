/*
 * Stamps made files with what they came from: command_inputs hashes a command's NUL-ended words,
 * its program's identity and any extra inputs into one SHA-256 hex string. MadeStamps keeps one
 * stamp per kind in a map. load fills it from the file, and current needs both the stored inputs
 * and the target's present identity to match. note restats the target and rewrites every kind's
 * line, so load must come first or other kinds' lines are lost.
 */
#include "render/made.h"

#include <cerrno>
#include <sstream>

#include "render/failure.h"
#include "render/files.h"
#include "render/hash.h"

namespace meridex {

std::string program_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return path + " missing";
  return path + " " + format_identity(identity_of(info));
}

std::string command_inputs(const std::vector<std::string>& argv, std::string_view extra) {
  Sha256 sha;
  // Each word ends with a NUL, which no argument holds: ["a b"] and
  // ["a", "b"] differ.
  for (const std::string& word : argv) {
    sha.add(word);
    sha.add(std::string_view("\0", 1));
  }
  sha.add("\n" + (argv.empty() ? std::string() : program_identity(argv[0])) + "\n");
  sha.add(extra);
  return sha.hex();
}

void MadeStamps::load() {
  stamps_.clear();
  for (const std::string& line : file_lines(path_)) {
    std::istringstream fields(line);
    std::string kind, inputs, bytes, mtime, inode, more;
    Stamp stamp;
    // Fewer or more than five fields, inputs not 64 characters, or an identity that does not parse
    // skip the line; a later line of the same kind replaces an earlier one.
    if (!(fields >> kind >> inputs >> bytes >> mtime >> inode) || (fields >> more) || inputs.size() != 64 ||
        !parse_identity(bytes, mtime, inode, stamp.file))
      continue;
    stamp.inputs = inputs;
    stamps_[kind] = stamp;
  }
}

bool MadeStamps::current(const std::string& kind, const std::string& inputs, const std::string& target) const {
  const auto found = stamps_.find(kind);
  struct stat info {};
  return found != stamps_.end() && found->second.inputs == inputs && ::stat(target.c_str(), &info) == 0 &&
         identity_of(info) == found->second.file;
}

void MadeStamps::note(const std::string& kind, const std::string& inputs, const std::string& target,
                      const std::string& scratch_path) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) fail("cannot read " + target + ": " + system_reason());
  stamps_[kind] = Stamp{inputs, identity_of(info)};
  std::string text;
  for (const auto& [name, stamp] : stamps_) text += name + " " + stamp.inputs + " " + format_identity(stamp.file) + "\n";
  replace_file(path_, text, scratch_path);
}

}  // namespace meridex
