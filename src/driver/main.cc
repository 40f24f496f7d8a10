#include <cstdio>

#include "driver/run.h"

int main(int argc, char** argv) {
  const int status = run_meridex(argc, argv);
  std::fflush(stdout);
  return status;
}
