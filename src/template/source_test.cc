#include "template/source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "template/output.h"

namespace meridex {

namespace {

// Lines are asked for in any order while the bytes are held, and go on
// counting across blocks, a newline on a block's edge included, when
// streamed from a pipe that cannot be read again.
TEST(Source, CountsLinesForwardAndBackHeldOrStreamed) {
  std::string text = "a\nb\n\nc";
  text.append(Output::PAD, '\0');
  Source held;
  held.data = reinterpret_cast<const unsigned char*>(text.data());
  held.end = 6;
  held.at_end = true;
  EXPECT_EQ(held.line_at(6), 4u);
  EXPECT_EQ(held.line_at(2), 2u);
  EXPECT_EQ(held.line_at(0), 1u);
  EXPECT_EQ(held.line_at(4), 3u);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string piped = "ab\ncd\nef\n\ngh";
  ASSERT_EQ(::write(fds[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  ::close(fds[1]);
  Descriptor read_end(fds[0]);
  unsigned char block[3 + Output::PAD];
  Where where;
  Source streamed;
  streamed.fd = read_end.get();
  streamed.block = block;
  streamed.block_size = 3;
  streamed.data = block;
  streamed.where = &where;
  std::uint32_t line = 0;
  std::string seen;
  while (streamed.refill()) {
    seen.append(reinterpret_cast<const char*>(streamed.data), streamed.end);
    line = streamed.line_at(streamed.block_start + streamed.end);
    streamed.pos = streamed.end;  // consumed
  }
  EXPECT_EQ(seen, piped);
  EXPECT_EQ(line, 5u);
  EXPECT_EQ(streamed.line(), 5u);
}


// A streamed pass checks, block by block, the file its descriptor reads:
// a file renamed over the template's name, or one rewritten after the
// pass read all of it, leaves the frame the whole old file; a rewrite in
// place before that, even one that restores the size and time, ends it.
TEST(Source, AStreamedPassGetsTheWholeOldFileOrEndsWhenItChanges) {
  char folder[] = "/tmp/meridex-source-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/t.pov";
  const std::string old_text = "0123456789abcdefghij";
  const auto save = [&](const std::string& name, const std::string& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
  };
  struct Case {
    const char* name;
    std::size_t blocks_first;  // read before the change
    std::function<void()> change;
    bool ends;
  };
  const Case cases[] = {
      {"renamed over", 1,
       [&] {
         save(path + ".new", "NEW");
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       },
       false},
      {"rewritten after the whole was read", 4, [&] { save(path, "NEW"); }, false},
      {"rewritten in place", 1, [&] { save(path, "NEW"); }, true},
      {"grown after the whole was read", 4, [&] { save(path, old_text + "more"); }, true},
      {"rewritten with its size and time restored", 1,
       [&] {
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         save(path, "9876543210jihgfedcba");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       true},
      // Cannot be told from the rewrite above.
      {"given another mode", 1, [&] { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, true},
  };
  for (const Case& c : cases) {
    save(path, old_text);
    Descriptor fd(::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(fd) << c.name;
    unsigned char block[6 + Output::PAD];
    Where where{"t.pov"};
    Source source;
    source.fd = fd.get();
    source.block = block;
    source.block_size = 6;
    source.data = block;
    source.where = &where;
    source.checked = true;
    ASSERT_EQ(::fstat(fd.get(), &source.identity), 0);
    std::string seen;
    bool ended = false;
    try {
      for (std::size_t blocks = 0; source.refill(); ++blocks) {
        seen.append(reinterpret_cast<const char*>(source.data), source.end);
        source.pos = source.end;
        if (blocks + 1 != c.blocks_first) continue;
        // File times move in clock ticks of a few milliseconds.
        ::usleep(20000);
        c.change();
      }
    } catch (const Error& error) {
      ended = true;
      EXPECT_EQ(error.code, ERR_FILE_SYSTEM) << c.name;
      EXPECT_TRUE(error.hint.starts_with("t.pov changed while frame -1 was being written from it: ")) << error.hint;
    }
    EXPECT_EQ(ended, c.ends) << c.name;
    if (!c.ends) {
      EXPECT_EQ(seen, old_text) << c.name;
    }
  }
  std::remove(path.c_str());
  ::rmdir(folder);
}

}  // namespace

}  // namespace meridex
