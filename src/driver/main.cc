#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/run.h"

int main(int argc, char** argv) {
  int status = meridex::run_meridex(argc, argv);
  // Reports and --help reach standard output only when it is flushed: a
  // full disk or a closed pipe there is a failure like any other.
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fclose(stdout) != 0 || failed_before) {
    const int reason = errno;
    std::fprintf(stderr, "meridex: cannot write standard output%s%s\n", reason ? ": " : "",
                 reason ? std::strerror(reason) : "");
    status = 1;
  }
  return status;
}
