// One whole in-process run of meridex per fuzzer input, through the same
// entry as the command. The bytes before the first NUL are the definition
// file, the rest is the template; outputs go to a scratch directory.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "driver/run.h"

using namespace meridex;

namespace {

// Root name of every run, inside a scratch directory; the working directory
// stays as it was, since libFuzzer's own paths are relative to it.
std::string root;

void write_file(const std::string& name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char scratch[] = "/tmp/meridex-fuzz-XXXXXX";
  if (!mkdtemp(scratch)) std::abort();
  root = std::string(scratch) + "/f";
  // Reports would drown the fuzzer's own output; a number file named
  // /dev/stdin must not wait for a terminal.
  if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "r", stdin)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  write_file(root + ".var", input.substr(0, split));
  write_file(root + ".pov", split == std::string_view::npos ? "" : input.substr(split + 1));
  // Quiet, so warnings do not drown the fuzzer's output; they are still
  // composed. The value table is written too.
  const std::string table = root + ".csv";
  const char* argv[] = {"meridex", "-q", "--values", table.c_str(), root.c_str()};
  RunLimits limits;
  limits.scenes = 4;
  run_meridex(5, argv, limits);
  return 0;
}
