#include "render/made.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace meridex {

namespace {

namespace fs = std::filesystem;

const std::string A(64, 'a'), B(64, 'b');

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(MadeStamps, AFileIsCurrentOnlyWhenItsInputsAndTheFileItselfAreAsMade) {
  const fs::path dir = fs::temp_directory_path() / ("made_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string stamps = (dir / "r.made").string(), gif = (dir / "r.gif").string(),
                    video = (dir / "r.mp4").string(), aside = (dir / "aside").string();
  write(gif, "GIF89a one");
  write(video, "video");
  {
    MadeStamps made(stamps);
    made.load();  // none yet: nothing is current
    EXPECT_FALSE(made.current("gif", A, gif));
    made.note("gif", A, gif, aside);
    made.note("video", B, video, aside);
    EXPECT_TRUE(made.current("gif", A, gif));
    EXPECT_FALSE(made.current("gif", B, gif)) << "other inputs";
    EXPECT_FALSE(made.current("video", B, gif)) << "another kind's file";
    EXPECT_FALSE(fs::exists(aside));
  }
  // Read back, with a line that does not read among them.
  std::ofstream(stamps, std::ios::app) << "sheet " << A << " 12 x 4\n";
  MadeStamps again(stamps);
  again.load();
  EXPECT_TRUE(again.current("gif", A, gif));
  EXPECT_TRUE(again.current("video", B, video));
  EXPECT_FALSE(again.current("sheet", A, gif));
  // A file replaced since (new bytes, a new inode) or removed is made again.
  write(gif + ".new", "GIF89a two!");
  fs::rename(gif + ".new", gif);
  EXPECT_FALSE(again.current("gif", A, gif));
  fs::remove(video);
  EXPECT_FALSE(again.current("video", B, video));
  fs::remove_all(dir);
}

// Stamps read through a link are not the run's own: a link planted as
// r.made could pass any file as current. Nothing is current then, and the
// next note replaces the link, its target untouched.
TEST(MadeStamps, StampsBehindALinkAreNotTrusted) {
  const fs::path dir = fs::temp_directory_path() / ("made_link_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string stamps = (dir / "r.made").string(), planted = (dir / "planted").string(),
                    gif = (dir / "r.gif").string(), aside = (dir / "aside").string();
  write(gif, "GIF89a one");
  {
    MadeStamps made(planted);
    made.note("gif", A, gif, aside);
  }
  const std::string planted_text = [&] {
    std::ifstream in(planted);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  fs::create_symlink("planted", stamps);
  MadeStamps made(stamps);
  made.load();
  EXPECT_FALSE(made.current("gif", A, gif));
  made.note("gif", B, gif, aside);
  EXPECT_FALSE(fs::is_symlink(stamps));
  std::ifstream in(planted);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), planted_text);
  fs::remove_all(dir);
}

// A stamp covers the command that made the file and the program it ran:
// another option, the same words split otherwise, or a program replaced
// (an upgrade) each make the file again.
TEST(MadeStamps, TheInputsOfACommandCoverItsWordsAndItsProgram) {
  const fs::path dir = fs::temp_directory_path() / ("made_cmd_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tool = (dir / "tool").string();
  write(tool, "#!/bin/sh\n");
  const std::string base = command_inputs({tool, "-crf", "12", "out.mp4"}, "frames");
  EXPECT_EQ(base, command_inputs({tool, "-crf", "12", "out.mp4"}, "frames"));
  EXPECT_NE(base, command_inputs({tool, "-crf", "18", "out.mp4"}, "frames"));
  EXPECT_NE(base, command_inputs({tool, "-crf 12", "out.mp4"}, "frames"));
  EXPECT_NE(base, command_inputs({tool, "-crf", "12", "out.mp4"}, "other frames"));
  write(tool + ".new", "#!/bin/sh\n# version 2\n");
  fs::rename(tool + ".new", tool);
  EXPECT_NE(base, command_inputs({tool, "-crf", "12", "out.mp4"}, "frames"));
  fs::remove_all(dir);
}

}  // namespace

}  // namespace meridex
