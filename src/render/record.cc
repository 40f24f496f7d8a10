/*
 * Reads, appends to and rewrites the record of finished frames. format_entry and parse_entry
 * convert between a RecordEntry and one blank-separated line. load reads every whole line into a
 * map by frame, where later lines win. append writes and syncs one line, and compact rewrites the
 * file from the map in frame order. stale_ counts the lines that the map no longer matches one for
 * one. append's descriptor is opened on first use and dropped by compact.
 */
#include "render/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "driver/paths.h"
#include "render/failure.h"

namespace meridex {

namespace {

bool is_hash(std::string_view s) {
  // Exactly 64 lowercase hex digits, the hex length of a SHA-256; uppercase is refused.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The next blank-separated field; empty at the end.
std::string_view field(std::string_view& rest) {
  // Leading blanks are skipped; rest is left starting at the blank after the field, which
  // parse_entry later strips before the login.
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = std::min(rest.find(' '), rest.size());
  const std::string_view f = rest.substr(0, end);
  rest.remove_prefix(end);
  return f;
}

}  // namespace

std::string format_entry(const RecordEntry& e) {
  char numbers[64];
  // Seconds keep three decimals; the login is last, so it may contain blanks.
  std::snprintf(numbers, sizeof numbers, " %ux%u %.3f ", e.size.width, e.size.height, e.seconds);
  // An entry read from an older line keeps that line's form until its
  // change time is known.
  return std::to_string(e.frame) + " " + e.scene_hash + " " + e.options_hash + " " + format_identity(e.image) +
         (e.image.ctime_known() ? " " + format_ctime(e.image) : "") + numbers + e.login + "\n";
}

bool parse_entry(std::string_view line, RecordEntry& e) {
  std::string_view rest = line;
  const std::string_view frame = field(rest), scene = field(rest), options = field(rest), bytes = field(rest),
                         mtime = field(rest), inode = field(rest);
  std::string_view size = field(rest);
  e.image.ctime_sec = -1;
  // An older line has no change time: its size comes right after the inode.
  if (size.find('x') == std::string_view::npos) {
    // A seventh field without 'x' is read as the change time and must be a known one; the size
    // then comes from the next field.
    if (!parse_ctime(size, e.image) || !e.image.ctime_known()) return false;
    size = field(rest);
  }
  const std::string_view seconds = field(rest);
  // Exactly one separating blank is removed; the rest of the line, with any further blanks, is the
  // login.
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  const auto x = size.find('x');
  // Frames and seconds must not be negative, and a line with no login is refused. On false, e may
  // already hold some parsed fields.
  if (!parse_number(frame, e.frame) || e.frame < 0 || !is_hash(scene) || !is_hash(options) ||
      !parse_identity(bytes, mtime, inode, e.image) || x == std::string_view::npos ||
      !parse_number(size.substr(0, x), e.size.width) || !parse_number(size.substr(x + 1), e.size.height) ||
      !parse_number(seconds, e.seconds) || !std::isfinite(e.seconds) || e.seconds < 0 || rest.empty())
    return false;
  e.scene_hash = scene;
  e.options_hash = options;
  e.login = rest;
  return true;
}

void Record::load() {
  entries_.clear();
  stale_ = 0;
  // Refused up front when it is a link: the appends would go through it.
  std::string text;
  if (!read_file(path_, text, false)) {
    if (errno == ENOENT) return;
    if (errno == ELOOP) refuse_link(path_);
    fail("cannot read " + path_ + ": " + system_reason());
  }
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // A final fragment with no newline is counted stale and not parsed.
    if (end == std::string::npos) {  // cut off: not a whole line
      ++stale_;
      break;
    }
    ++lines;
    RecordEntry entry;
    if (parse_entry(std::string_view(text).substr(at, end - at), entry)) {
      const std::int64_t frame = entry.frame;
      entries_[frame] = std::move(entry);
    }
    at = end + 1;
  }
  // Whole lines minus distinct frames kept: with frames 1, 2, 1, 3 and one bad line, 5 lines give
  // 2 stale.
  stale_ += lines - entries_.size();
}

void Record::append(const RecordEntry& entry) {
  if (!append_fd_) {
    // Opened on the first append; compact resets it so the next append opens the new file.
    append_fd_ = open_output(path_, O_WRONLY | O_APPEND | O_CREAT);
    // A line cut off by an earlier crash is ended, so that it stays apart.
    const off_t size = ::lseek(append_fd_.get(), 0, SEEK_END);
    // Starts as a newline, so an empty file gets no extra separator.
    char last = '\n';
    if (size > 0) {
      // A separate read-only descriptor, because append_fd_ is opened write-only and cannot be
      // read with pread.
      Descriptor reader(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!reader || ::pread(reader.get(), &last, 1, size - 1) != 1)
        fail("cannot read " + path_ + ": " + system_reason());
    }
    if (last != '\n') write_all(append_fd_.get(), "\n", path_);
  }
  write_all(append_fd_.get(), format_entry(entry), path_);
  // Each entry is synced to disk before append returns.
  if (::fdatasync(append_fd_.get()) != 0) fail("cannot write " + path_ + ": " + system_reason());
  // The map changes only after the sync succeeds; a throw leaves it as it was.
  entries_[entry.frame] = entry;
}

std::vector<std::int64_t> Record::forget_from(std::int64_t first) {
  std::vector<std::int64_t> frames;
  // Frames are collected first and erased afterwards, so the map is not changed while it is being
  // iterated.
  for (const auto& [k, entry] : entries_)
    if (k >= first) frames.push_back(k);
  for (const std::int64_t k : frames) entries_.erase(k);
  // Sorted because the unordered_map gives frames in no fixed order.
  std::sort(frames.begin(), frames.end());
  return frames;
}

void Record::adopt_ctime(std::int64_t frame, const ImageIdentity& image) {
  const auto found = entries_.find(frame);
  // Only an entry that exists, has no change time yet and matches image in the rest of its
  // identity takes the change time.
  if (found == entries_.end() || found->second.image.ctime_known() || !(found->second.image == image)) return;
  found->second.image = image;
  // Counting it as stale lets a stale-line check trigger the compact that writes the change time.
  ++stale_;
}

void Record::compact(const std::string& scratch_path) {
  std::vector<std::int64_t> frames;
  frames.reserve(entries_.size());
  for (const auto& [k, entry] : entries_) frames.push_back(k);
  // Sorting gives frame order in the file, which the map alone does not.
  std::sort(frames.begin(), frames.end());
  std::string text;
  for (const std::int64_t k : frames) text += format_entry(entries_.at(k));
  replace_file(path_, text, scratch_path);
  // After the rename the old descriptor would still write to the replaced file.
  append_fd_.reset();
}

}  // namespace meridex
