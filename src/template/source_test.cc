#include "template/source.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace

}  // namespace meridex
