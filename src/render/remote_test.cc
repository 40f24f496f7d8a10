#include "render/remote.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

TEST(TransferReason, TakesTheSystemsWordsOfRsyncsFirstFailure) {
  const struct {
    const char* said;
    const char* reason;
  } cases[] = {
      // A read-only home: the mkdir's reason, not the later lines about
      // the image that never came back; ": " in the path does not count.
      {"rsync: [generator] recv_generator: mkdir \"/home/a: b/.meridex-render.7\" failed: Read-only file system (30)\n"
       "*** Skipping any contents from this failed directory ***\n"
       "rsync error: some files/attrs were not transferred (see previous errors) (code 23) at main.c(1394)\n"
       "rsync: [sender] link_stat \"/home/a/f1.png\" failed: No such file or directory (2)\r\n",
       "Read-only file system"},
      {"sh: 1: cd: x\nrsync: [receiver] write failed on \"/h/.meridex-render.7/s/f2.pov\": No space left on device "
       "(28)\n",
       "No space left on device"},
      // No system reason: rsync's line as it is.
      {"rsync: connection unexpectedly closed (0 bytes received so far) [sender]\n",
       "connection unexpectedly closed (0 bytes received so far) [sender]"},
      {"rsync error: error in rsync protocol data stream (code 12) at io.c(232)\npovray: cannot open\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_reason(c.said), c.reason) << c.said;
}

// The results a job sends back: whole ones are read, binary bytes kept,
// and one cut short (the job ended part-way) ends the reading.
TEST(SentBack, ReadsWholeResultsAndStopsAtOneCutShort) {
  using namespace std::string_literals;
  const std::string image = "\x89PNG\r\n\x1a\n\0 f9.pov 0 3\n"s;
  const std::string two = "f3.pov 0 " + std::to_string(image.size()) + "\n" + image + "f12.pov 254 5\nerror";
  std::vector<SentBack> got = read_sent_back(two);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].k, 3);
  EXPECT_EQ(got[0].status, 0);
  EXPECT_EQ(got[0].bytes, image);
  EXPECT_EQ(got[1].k, 12);
  EXPECT_EQ(got[1].status, 254);
  EXPECT_EQ(got[1].bytes, "error");
  // No image at all: a result of no bytes.
  got = read_sent_back("f0.pov 0 0\n");
  ASSERT_EQ(got.size(), 1U);
  EXPECT_TRUE(got[0].bytes.empty());
  for (const std::string& cut : {"f3.pov 0 10\nshort"s, "f3.pov 0 1"s, "f3.png 0 1\nx"s, "fx.pov 0 1\nx"s,
                                "f-1.pov 0 1\nx"s, "f3.pov zero 1\nx"s, "f3.pov 0 -1\nx"s, "f3.pov 0\nx"s,
                                "sh: 1: povray: not found\n"s})
    EXPECT_TRUE(read_sent_back(cut).empty()) << cut;
  // After a line of another form nothing more is read, though it looks whole.
  EXPECT_EQ(read_sent_back("f1.pov 0 1\nAsh: warning\nf3.pov 0 1\nC").size(), 1U);
}

}  // namespace

}  // namespace meridex
