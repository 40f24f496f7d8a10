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

}  // namespace

}  // namespace meridex
