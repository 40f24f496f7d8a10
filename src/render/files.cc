/*
 * Reads and writes the files of a render run through raw POSIX calls, turning most errors into a
 * RenderFailure through fail. Reads hand 64 KiB blocks to a callback that read_file and file_lines
 * build on; writes add O_NOFOLLOW, so a symbolic link at the path stops the run, and loop until
 * every byte is out. replace_file writes and syncs an aside file, renames it over the target
 * (copying when the rename crosses file systems), then syncs the folder. Image identities are stat
 * fields turned into text and read back.
 */
#include "render/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/file.h"
#include "driver/paths.h"
#include "render/failure.h"

namespace meridex {

// Returns true at end of file and false when the open or a read fails. A read cut short by a
// signal is retried, and with follow_links false a link at path does not open.
bool read_blocks(const std::string& path, const std::function<void(std::string_view)>& take, bool follow_links) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
  if (!fd) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// text is cleared first, so after a failure it holds only the blocks that came before the error.
bool read_file(const std::string& path, std::string& text, bool follow_links) {
  text.clear();
  return read_blocks(path, [&text](std::string_view block) { text.append(block); }, follow_links);
}

std::vector<std::string> file_lines(const std::string& path) {
  std::string text;
  if (!read_file(path, text, false)) {
    // A missing file, or a link that O_NOFOLLOW refused with ELOOP, gives no lines; any other
    // error stops the run.
    if (errno == ENOENT || errno == ELOOP) return {};
    fail("cannot read " + path + ": " + system_reason());
  }
  std::vector<std::string> lines;
  // "a\nb" and "a\nb\n" both give two lines: a final newline adds no empty line, but a blank line
  // in the middle does.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string read_small_file(const std::string& path) {
  std::string text;
  return read_file(path, text) ? text : std::string();
}

// O_NONBLOCK stops a FIFO from blocking the open, and fstat then turns away anything that is not a
// regular file of at most 4096 bytes; every refusal and failure gives an empty string.
std::string read_note(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096) return {};
  char buffer[4096];
  const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

namespace {

[[noreturn]] void linked(const std::string& path) {
  fail("refusing to write " + path + ": it is a symbolic link, and meridex-render does not write through links; "
       "remove it and run again");
}

}  // namespace

// The mode 0666 applies only when O_CREAT creates the file, and the umask still limits it; ELOOP
// means path is a link and gets its own message.
Descriptor open_output(const std::string& path, int flags) {
  Descriptor fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd && errno == ELOOP) linked(path);
  if (!fd) fail("cannot write " + path + ": " + system_reason());
  return fd;
}

// For paths opened some other way: lstat checks the path itself, so only a link fails, and a
// missing path passes.
void refuse_link(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) linked(path);
}

// A zero-byte write is reported as ENOSPC, so the message still carries a reason.
void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      fail("cannot write " + path + ": " + system_reason());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_whole(const std::string& path, std::string_view text) {
  Descriptor fd = open_output(path, O_WRONLY | O_CREAT | O_TRUNC);
  write_all(fd.get(), text, path);
  if (!fd.close()) fail("cannot write " + path + ": " + system_reason());
}

void copy_file(const std::string& from, const std::string& to) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) fail("cannot read " + from + ": " + system_reason());
  Descriptor out = open_output(to, O_WRONLY | O_CREAT | O_TRUNC);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read " + from + ": " + system_reason());
    if (n == 0) break;
    write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)), to);
  }
  if (!out.close()) fail("cannot write " + to + ": " + system_reason());
}

// Tries a plain rename first; only EXDEV leads to copying into a hidden file next to the target,
// named with the process id, then syncing it, renaming it over the target and unlinking from. A
// failed sync or rename removes the hidden copy.
void move_into_place(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) fail("cannot write " + to + ": " + system_reason());
  const std::string beside = parent_of(to) + "/." + name_of(to) + ".meridex-render." + std::to_string(::getpid());
  copy_file(from, beside);
  {
    Descriptor fd(::open(beside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::fsync(fd.get()) != 0) {
      ::unlink(beside.c_str());
      fail("cannot write " + beside + ": " + system_reason());
    }
  }
  if (::rename(beside.c_str(), to.c_str()) != 0) {
    const std::string reason = system_reason();
    ::unlink(beside.c_str());
    fail("cannot write " + to + ": " + reason);
  }
  ::unlink(from.c_str());
}

// aside is synced before the move, so the target only ever changes through a rename; whatever
// aside held before is overwritten.
void replace_file(const std::string& target, std::string_view text, const std::string& aside) {
  {
    Descriptor fd = open_output(aside, O_WRONLY | O_CREAT | O_TRUNC);
    write_all(fd.get(), text, aside);
    if (::fsync(fd.get()) != 0 || !fd.close()) fail("cannot write " + aside + ": " + system_reason());
  }
  move_into_place(aside, target);
  // The rename itself is made durable through the folder.
  Descriptor dir(::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) fail("cannot write " + target + ": " + system_reason());
}

ImageIdentity identity_of(const struct stat& info) {
  return {static_cast<std::int64_t>(info.st_size),     static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_ctim.tv_sec),  static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Gives "BYTES SEC.NSEC INODE": 1024 bytes, mtime 17 s plus 500000000 ns and inode 42 give "1024
// 17.500000000 42".
std::string format_identity(const ImageIdentity& image) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld %lld.%09lld %llu", static_cast<long long>(image.bytes),
                static_cast<long long>(image.mtime_sec), static_cast<long long>(image.mtime_nsec),
                static_cast<unsigned long long>(image.inode));
  return text;
}

namespace {

// "SEC.NSEC", nine digits after the dot.
bool seconds(std::string_view text, std::int64_t& sec, std::int64_t& nsec) {
  // The size minus dot counts the dot, so 10 means exactly nine digits after it: "17.5" fails and
  // "17.500000000" passes.
  const auto dot = text.find('.');
  return dot != std::string_view::npos && text.size() - dot == 10 && parse_number(text.substr(0, dot), sec) &&
         parse_number(text.substr(dot + 1), nsec) && nsec >= 0;
}

}  // namespace

// Reads back the fields format_identity writes, already split apart; the change time comes from
// parse_ctime.
bool parse_identity(std::string_view bytes, std::string_view mtime, std::string_view inode, ImageIdentity& image) {
  return parse_number(bytes, image.bytes) && seconds(mtime, image.mtime_sec, image.mtime_nsec) && parse_number(inode, image.inode);
}

std::string format_ctime(const ImageIdentity& image) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(image.ctime_sec),
                static_cast<long long>(image.ctime_nsec));
  return text;
}

bool parse_ctime(std::string_view ctime, ImageIdentity& image) {
  return seconds(ctime, image.ctime_sec, image.ctime_nsec);
}

}  // namespace meridex
