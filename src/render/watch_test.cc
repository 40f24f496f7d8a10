/*
 * Tests FileWatch against a folder made fresh for each test. SetUp fills it with files, a symlink
 * and a subfolder, then adds four of those names to the watch. Each test edits files on disk and
 * compares what changes() reports, always by calling poll and then take. The names it reports are
 * made relative to the folder. TearDown removes the folder.
 */
#include "render/watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render/signals.h"

namespace meridex {

namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the bytes are on disk before the next edit or poll.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class FileWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "maps");
    for (const char* name : {"a.var", "b.dat", "other.txt", "elsewhere/real.inc", "maps/wood.png"})
      write(dir / name, "1\n");
    // The relative target resolves against the link's own folder, dir; the tests expect an edit of
    // the target to be reported under the link's name.
    fs::create_symlink("elsewhere/real.inc", dir / "link.inc");
    // "maps" is added as a folder, so any file inside it counts, while other.txt and elsewhere/
    // are never added.
    for (const char* name : {"a.var", "b.dat", "link.inc", "maps"}) watch.add((dir / name).string());
  }
  void TearDown() override { fs::remove_all(dir); }

  // What the watch reports now, named relative to the folder.
  std::vector<std::string> changes() {
    watch.poll();
    std::vector<std::string> names;
    // The conversion is purely textual, so a reported path must keep dir as its prefix: for
    // example dir/maps/wood.png becomes "maps/wood.png".
    for (const std::string& path : watch.take()) names.push_back(fs::path(path).lexically_relative(dir).string());
    return names;
  }

  // The process id in the name keeps test processes running at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("watch_test." + std::to_string(::getpid()));
  FileWatch watch;
};

TEST_F(FileWatchTest, ReportsEachWayAFileChangesUnderTheNameItWasGiven) {
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::vector<std::string> reported;
  };
  // The cases run in order on the same files and the same watch, so "made again" relies on
  // "removed" having just deleted b.dat.
  const Case cases[] = {
      {"written in place", [&] { write(dir / "a.var", "2\n"); }, {"a.var"}},
      {"saved by renaming a new file over it",
       [&] {
         write(dir / "b.dat.tmp", "3\n");
         fs::rename(dir / "b.dat.tmp", dir / "b.dat");
       },
       {"b.dat"}},
      {"removed", [&] { fs::remove(dir / "b.dat"); }, {"b.dat"}},
      {"made again", [&] { write(dir / "b.dat", "4\n"); }, {"b.dat"}},
      {"its link's target edited", [&] { write(dir / "elsewhere/real.inc", "5\n"); }, {"link.inc"}},
      {"a file of a folder watched whole", [&] { write(dir / "maps/wood.png", "6\n"); }, {"maps/wood.png"}},
      {"a file nobody watches", [&] { write(dir / "other.txt", "7\n"); }, {}},
      {"two edits of one file and one of another, each named once in order",
       [&] {
         // Writing through link.inc changes elsewhere/real.inc; a.var is expected once, in the
         // place of its first change.
         write(dir / "a.var", "8\n");
         write(dir / "link.inc", "9\n");
         write(dir / "a.var", "10\n");
       },
       {"a.var", "link.inc"}},
  };
  for (const Case& c : cases) {
    c.edit();
    EXPECT_EQ(changes(), c.reported) << c.what;
  }
}

TEST_F(FileWatchTest, AFolderMadeInAWatchedFolderIsWatchedToo) {
  // The new folder is expected as a change of its own, and the file written in it afterwards as
  // another.
  fs::create_directories(dir / "maps/new");
  EXPECT_EQ(changes(), std::vector<std::string>{"maps/new"});
  write(dir / "maps/new/stone.png", "1\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"maps/new/stone.png"});
}

TEST_F(FileWatchTest, WatchesOnlyWhatItIsTold) {
  // Replaces the whole watched set, so b.dat, link.inc and maps drop out.
  watch.watch_only({(dir / "a.var").string()});
  write(dir / "b.dat", "2\n");
  write(dir / "link.inc", "3\n");
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "no longer watched";
  write(dir / "a.var", "4\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"a.var"});
}

TEST_F(FileWatchTest, AFileStillToComeIsSeenWhenItsFoldersAreMade) {
  // Neither inc nor inc/deep exists yet when the name is added.
  watch.add((dir / "inc/deep/sky.inc").string());
  fs::create_directories(dir / "inc");
  EXPECT_EQ(changes(), std::vector<std::string>{});
  // Folder and file at once, before the folder can be watched.
  fs::create_directories(dir / "inc/deep");
  write(dir / "inc/deep/sky.inc", "1\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"inc/deep/sky.inc"});
  write(dir / "inc/deep/sky.inc", "2\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"inc/deep/sky.inc"});
}

TEST_F(FileWatchTest, ANameIsStillWatchedAfterItWasAFolderForAWhile) {
  // b.dat turns into a folder under the same name, and the tests expect that to count as a change
  // of b.dat.
  fs::remove(dir / "b.dat");
  fs::create_directories(dir / "b.dat");
  EXPECT_EQ(changes(), std::vector<std::string>{"b.dat"});
  // The next cycle watches what it read, the name now a folder.
  watch.watch_only({(dir / "a.var").string(), (dir / "b.dat").string()});
  fs::remove(dir / "b.dat");
  write(dir / "b.dat", "2\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"b.dat"});
  watch.watch_only({(dir / "a.var").string(), (dir / "b.dat").string()});
  write(dir / "b.dat", "3\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"b.dat"});
}

TEST_F(FileWatchTest, AFileReadBeforeItWasWatchedCountsWhenItChangedMeanwhile) {
  // In a folder not watched yet: no event of it is queued.
  fs::create_directories(dir / "inc");
  write(dir / "inc/late.dat", "1\n");
  write(dir / "inc/quiet.dat", "1\n");
  ::usleep(30000);  // past the clock tick of those writes
  // Taken after the sleep and before the second write, so only late.dat has been changed since
  // this moment; quiet.dat, last written before the sleep, is expected not to be reported.
  const timespec since = FileWatch::now();
  write(dir / "inc/late.dat", "2\n");  // after it was read, before it is watched
  watch.add_read({(dir / "inc/late.dat").string(), (dir / "inc/quiet.dat").string()}, since);
  EXPECT_EQ(changes(), std::vector<std::string>{"inc/late.dat"});
  write(dir / "inc/quiet.dat", "2\n");
  EXPECT_EQ(changes(), std::vector<std::string>{"inc/quiet.dat"}) << "watched from then on";
}

TEST_F(FileWatchTest, WaitEndsOnAChangeOrAStop) {
  // Made before the signal is sent; the test expects stop_signal to name SIGTERM after wait
  // returns false.
  SignalWatch signals;
  write(dir / "a.var", "2\n");
  EXPECT_TRUE(watch.wait(signals));
  // This calls take without going through changes(), so the path comes back absolute.
  EXPECT_EQ(watch.take(), std::vector<std::string>{(dir / "a.var").string()});
  ::kill(::getpid(), SIGTERM);  // blocked: it waits on the signal descriptor
  EXPECT_FALSE(watch.wait(signals));
  EXPECT_EQ(signals.stop_signal(), SIGTERM);
}

}  // namespace

}  // namespace meridex
