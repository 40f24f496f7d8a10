#pragma once
// File names taken apart, and followed through symbolic links, as the
// system does when it opens them.

#include <string>

namespace meridex {

/// The directory part of path ("." when it has none; "/" for the root).
std::string parent_of(const std::string& path);
/// The last part of path.
std::string name_of(const std::string& path);
/// Where the symbolic link path points, relative ones taken from its own
/// directory; empty when path is no link.
std::string next_link(const std::string& path);
/// The path that opening path for writing reaches: symbolic links of its
/// last part followed (at most 40), each relative one from its own
/// directory. A path that is no link is returned as it is.
std::string link_target(std::string path);

}  // namespace meridex
