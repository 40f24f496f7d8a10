// The floor for the whole-process figures of bench/run: a program that does
// nothing but create a run's output files and write their finished bytes,
// held in memory, with open, write and close. Whatever meridex spends beyond
// this is its own work: start-up, reading the definitions and the template,
// the pass, the markers.
//
//   meridex_floor PACK
//
// PACK holds the finished files, made by bench/run from a reference run of
// meridex (all integers are 64-bit, in this machine's byte order):
//   "MXFLOOR1", the number of distinct contents, then each as its size and
//   bytes; the number of files, then each as its name's length, the name
//   and the index of its content.
// Files with the same content share it, as the frames of a marker-free
// template share the one template meridex holds.
//
// Loading the pack is not part of the floor, so the program reports its own
// CPU time (user + system, microseconds) at the start of main, after loading
// and at the end, on one line on standard output:
//   floor <at start> <after loading> <at the end>
// The floor is then the process's whole CPU time, as its parent sees it,
// less (after loading - at start).
//
// Only the C library is used, so that the floor loads no more than a program
// of this kind needs to.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long cpu_microseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "meridex_floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

struct Content {
  const char* bytes;
  std::uint64_t size;
};

struct Entry {
  const char* name;  // NUL-terminated, inside the pack
  const Content* content;
};

// A reader over the loaded pack that stops the program at its end.
struct Cursor {
  char* at;
  char* end;
  const char* pack;

  char* take(std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(end - at)) {
      errno = EINVAL;
      fail("truncated pack", pack);
    }
    char* start = at;
    at += size;
    return start;
  }
  std::uint64_t number() {
    std::uint64_t value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long long at_start = cpu_microseconds();
  if (argc != 2) {
    std::fprintf(stderr, "usage: meridex_floor PACK\n");
    return 2;
  }

  // Loading, not counted: the pack read whole, names NUL-terminated in place.
  const int pack_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (pack_fd < 0) fail("cannot open", argv[1]);
  struct stat info {};
  if (fstat(pack_fd, &info) != 0) fail("cannot read", argv[1]);
  const auto pack_size = static_cast<std::size_t>(info.st_size);
  char* pack = static_cast<char*>(std::malloc(pack_size + 1));
  if (!pack) fail("no memory for", argv[1]);
  for (std::size_t got = 0; got < pack_size;) {
    const ssize_t n = read(pack_fd, pack + got, pack_size - got);
    if (n <= 0) fail("cannot read", argv[1]);
    got += static_cast<std::size_t>(n);
  }
  close(pack_fd);

  Cursor cursor{pack, pack + pack_size, argv[1]};
  if (std::memcmp(cursor.take(8), "MXFLOOR1", 8) != 0) {
    errno = EINVAL;
    fail("not a pack:", argv[1]);
  }
  const std::uint64_t content_count = cursor.number();
  auto* contents = static_cast<Content*>(std::calloc(content_count + 1, sizeof(Content)));
  if (!contents) fail("no memory for", argv[1]);
  for (std::uint64_t i = 0; i < content_count; ++i) {
    contents[i].size = cursor.number();
    contents[i].bytes = cursor.take(contents[i].size);
  }
  const std::uint64_t file_count = cursor.number();
  auto* files = static_cast<Entry*>(std::calloc(file_count + 1, sizeof(Entry)));
  if (!files) fail("no memory for", argv[1]);
  // Each name is followed by its content index; the index is read before a
  // NUL over its first byte ends the name.
  for (std::uint64_t i = 0; i < file_count; ++i) {
    const std::uint64_t length = cursor.number();
    char* name = cursor.take(length);
    const std::uint64_t index = cursor.number();
    if (index >= content_count) {
      errno = EINVAL;
      fail("bad content index in", argv[1]);
    }
    name[length] = '\0';
    files[i] = Entry{name, &contents[index]};
  }
  const long long after_loading = cpu_microseconds();

  // The floor: create each file, write its bytes, close it.
  for (std::uint64_t i = 0; i < file_count; ++i) {
    const int fd = open(files[i].name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot create", files[i].name);
    const char* bytes = files[i].content->bytes;
    std::uint64_t left = files[i].content->size;
    while (left > 0) {
      const ssize_t n = write(fd, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("cannot write", files[i].name);
      bytes += n;
      left -= static_cast<std::uint64_t>(n);
    }
    if (close(fd) != 0) fail("cannot close", files[i].name);
  }
  const long long at_end = cpu_microseconds();

  std::printf("floor %lld %lld %lld\n", at_start, after_loading, at_end);
  return 0;
}
