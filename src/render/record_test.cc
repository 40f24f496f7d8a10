/*
 * Tests the per-frame record of rendered images. format_entry and parse_entry turn a RecordEntry
 * into one line and back, and parse_entry rejects lines that are incomplete or malformed. Record
 * loads a file where a later line for a frame replaces an earlier one, counts replaced and cut
 * lines as stale, appends new lines, and rewrites only the live entries on compact. The tests also
 * check adopting a change time, refusing a symlinked record, and the failure raised by a full
 * device.
 */
#include "render/record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "render/failure.h"

namespace meridex {

namespace {

namespace fs = std::filesystem;

// Each hash is 64 characters: dropping one makes parse_entry refuse the line, as the short-hash
// case shows.
const std::string A(64, 'a'), B(64, 'b');

RecordEntry entry(std::int64_t frame, const std::string& scene) {
  // The identity is written as bytes, mtime as seconds.nanoseconds, the fourth number, then the
  // change time as seconds.nanoseconds.
  return RecordEntry{frame, scene, B, ImageIdentity{9928, 1797135089, 761239407, 10968101, 1797135090, 5},
                     ImageSize{400, 300}, 0.668, "4/alice@tower"};
}

TEST(RecordLine, ReadsBackWhatItWrote) {
  const std::string line = format_entry(entry(12, A));
  // Nanoseconds are padded to nine digits: 761239407 stays as is, and a change time of 1797135090
  // s plus 5 ns is written as 1797135090.000000005.
  EXPECT_EQ(line, "12 " + A + " " + B +
                      " 9928 1797135089.761239407 10968101 1797135090.000000005 400x300 0.668 4/alice@tower\n");
  RecordEntry back;
  // parse_entry takes the line without its trailing newline.
  ASSERT_TRUE(parse_entry(line.substr(0, line.size() - 1), back));
  EXPECT_EQ(format_entry(back), line);
  // A login in parallel's long form holds blanks and ends the line.
  ASSERT_TRUE(parse_entry("1 " + A + " " + B + " 1 2.000000003 4 5x6 7.5 ssh -p 22 h", back));
  EXPECT_EQ(back.login, "ssh -p 22 h");
  EXPECT_EQ(back.image.mtime_nsec, 3);
  // With only one number between the mtime and the size, the line has no change time.
  EXPECT_FALSE(back.image.ctime_known());
}

TEST(RecordLine, AnOlderLineWithoutTheChangeTimeMatchesByTheRestUntilItIsAdopted) {
  RecordEntry old;
  ASSERT_TRUE(parse_entry("1 " + A + " " + B + " 1 2.000000003 4 5x6 7.5 :", old));
  ASSERT_FALSE(old.image.ctime_known());
  const ImageIdentity now{1, 2, 3, 4, 99, 0}, other_file{1, 2, 3, 5, 99, 0};
  // An unknown change time is left out of the comparison, so ctime 99 still matches, but a
  // different fourth field does not.
  EXPECT_EQ(old.image, now);
  EXPECT_NE(old.image, other_file);
  // The form it was read in is the form it is written in.
  EXPECT_EQ(format_entry(old), "1 " + A + " " + B + " 1 2.000000003 4 5x6 7.500 :\n");
  // A copy written in place with size and mtime kept: only the change time differs.
  EXPECT_NE(entry(0, A).image, (ImageIdentity{9928, 1797135089, 761239407, 10968101, 1797135099, 0}));
}

TEST(RecordLine, RefusesLinesThatAreNotWhole) {
  const std::string good = "1 " + A + " " + B + " 1 2.000000003 4 5x6 7.5 :";
  const std::string bad[] = {
      good.substr(0, good.size() - 2),                        // cut before the login
      "1 " + A.substr(1) + " " + B + " 1 2.000000003 4 5x6 7.5 :",  // short hash
      "-1 " + A + " " + B + " 1 2.000000003 4 5x6 7.5 :",     // no such frame
      "1 " + A + " " + B + " 1 2.3 4 5x6 7.5 :",              // mtime without its nanoseconds
      "1 " + A + " " + B + " 1 2.000000003 4 56 7.5 :",       // size without x
      "1 " + A + " " + B + " x 2.000000003 4 5x6 7.5 :",      // bytes not a number
      "1 " + A + " " + B,                                     // the old three-field form
      "1 " + A + " " + B + " 1 2.000000003 4 5 5x6 7.5 :",    // change time without its nanoseconds
      "1 " + A + " " + B + " 1 2.000000003 4 5x6 abc :",      // seconds not a number
      "1 " + A + " " + B + " 1 2.000000003 4 5x6 7.5s :",     // seconds with more after them
      "1 " + A + " " + B + " 1 2.000000003 4 5x6 -1 :",       // seconds below zero
      "1 " + A + " " + B + " 1 2.000000003 4 5x6 nan :",      // seconds not a time
  };
  RecordEntry e;
  // The streamed line names whichever case failed.
  for (const std::string& line : bad) EXPECT_FALSE(parse_entry(line, e)) << line;
}

TEST(Record, LaterLinesWinAndACutLineIsSkippedAndEnded) {
  // The folder name includes the process id, so runs of this test at the same time use separate
  // folders.
  const fs::path dir = fs::temp_directory_path() / ("record_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "r.rendered").string();
  {
    std::ofstream out(path);
    // Frame 0 appears twice, the second time with scene B, and the final "2 A" has no newline, so
    // it is a cut line.
    out << format_entry(entry(0, A)) << format_entry(entry(1, A)) << format_entry(entry(0, B)) << "2 " << A;
  }
  Record record(path);
  record.load();
  // Only frames 0 and 1 survive: the later line for frame 0 wins and the cut line is skipped.
  ASSERT_EQ(record.entries().size(), 2u);
  EXPECT_EQ(record.entries().at(0).scene_hash, B);
  EXPECT_EQ(record.stale_lines(), 2u);  // the replaced line and the cut one
  // The append follows the cut line, yet the reload reads it as a whole third entry.
  record.append(entry(2, B));
  Record again(path);
  again.load();
  EXPECT_EQ(again.entries().size(), 3u);
  EXPECT_EQ(again.entries().at(2).scene_hash, B);
  // compact writes the live entries in frame order and leaves nothing at the aside path.
  again.compact((dir / "aside").string());
  std::ifstream in(path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, format_entry(entry(0, B)) + format_entry(entry(1, A)) + format_entry(entry(2, B)));
  EXPECT_FALSE(fs::exists(dir / "aside"));
  fs::remove_all(dir);
}

TEST(Record, AnAdoptedChangeTimeIsWrittenAtTheNextCompaction) {
  const fs::path dir = fs::temp_directory_path() / ("record_adopt." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "r.rendered").string();
  // This is the older form with no change time, and it is not counted as stale.
  std::ofstream(path) << "0 " << A << " " << B << " 9928 1797135089.761239407 10968101 400x300 0.668 :\n";
  Record record(path);
  record.load();
  EXPECT_EQ(record.stale_lines(), 0u);
  // Adopting the change time marks the line as needing a rewrite, which compact then writes in the
  // full form.
  record.adopt_ctime(0, ImageIdentity{9928, 1797135089, 761239407, 10968101, 1797135090, 5});
  EXPECT_EQ(record.stale_lines(), 1u) << "to be rewritten";
  record.compact((dir / "aside").string());
  std::ifstream in(path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text, "0 " + A + " " + B + " 9928 1797135089.761239407 10968101 1797135090.000000005 400x300 0.668 :\n");
  fs::remove_all(dir);
}

TEST(Record, ALinkedRecordIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("record_link." + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "mine\n";
  // The record is a link to another file: load and append both throw, and the linked file's text
  // is unchanged.
  fs::create_symlink("notes.txt", dir / "r.rendered");
  Record record((dir / "r.rendered").string());
  EXPECT_THROW(record.load(), RenderFailure);
  EXPECT_THROW(record.append(entry(0, A)), RenderFailure);
  std::ifstream in(dir / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine\n");
  fs::remove_all(dir);
}

TEST(Record, AFailedAppendEndsTheRunWithTheReason) {
  // A device that is always full.
  Record record("/dev/full");
  try {
    // Every write to /dev/full fails with ENOSPC, so the append throws with status 1 and the
    // system's reason.
    record.append(entry(0, A));
    FAIL() << "appended to /dev/full";
  } catch (const RenderFailure& failure) {
    EXPECT_EQ(failure.status, 1);
    EXPECT_EQ(failure.message, "cannot write /dev/full: No space left on device");
  }
}

}  // namespace

}  // namespace meridex
