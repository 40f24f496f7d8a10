/*
 * Tests RootLock's refusals. A symbolic link at the lock path must fail with a message naming it,
 * and the link's target must stay unchanged. A pid line cut short by a file size limit must report
 * the real reason of the failed write. failure_of turns the constructor's throw into its message,
 * and each test works in a folder made in SetUp and removed in TearDown.
 */
#include "render/lock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "render/failure.h"

namespace meridex {

namespace {

namespace fs = std::filesystem;

class RootLockTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // The failure of taking the lock at path, or "" when it was taken.
  static std::string failure_of(const std::string& path) {
    try {
      RootLock lock(path, "r");
      return "";
    } catch (const RenderFailure& failure) {
      return failure.message;
    }
  }

  // The process id in the name keeps test runs in separate processes from sharing or removing each
  // other's folder.
  const fs::path dir = fs::temp_directory_path() / ("lock_test." + std::to_string(::getpid()));
};

TEST_F(RootLockTest, ALinkIsRefusedAndItsTargetLeftAlone) {
  std::ofstream(dir / "notes.txt") << "mine\n";
  fs::create_symlink("notes.txt", dir / "r.rendered.lock");
  const std::string path = (dir / "r.rendered.lock").string();
  EXPECT_EQ(failure_of(path), "refusing to write " + path +
                                  ": it is a symbolic link, and meridex-render does not write through links; "
                                  "remove it and run again");
  std::ifstream in(dir / "notes.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "mine");
}

TEST_F(RootLockTest, AShortWriteOfThePidNamesTheRealReason) {
  // A file size limit of 2 bytes cuts the pid's line short; the next write
  // fails with EFBIG (its signal ignored).
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit is in force only while the lock is taken and is put back before any check, so later
  // writes by the test run are not cut.
  const std::string path = (dir / "r.rendered.lock").string();
  const std::string message = failure_of(path);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(message, "cannot write " + path + ": File too large");
}

}  // namespace

}  // namespace meridex
