/*
 * Tests the job page's outputs: the status and values scripts, the HTML page, when files get
 * rewritten, the time-left estimate, and motion measurement with its cache. Each file-writing test
 * runs inside an InFolder, so relative names such as r.html and r_status.js land in a fresh
 * temporary folder. job() builds a six-frame status that the script tests read back. It holds two
 * done frames and one frame in each other state, which gives the counts done 2, copied 1,
 * rendering 1, waiting 1 and failed 1.
 */
#include "render/page.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render/files.h"
#include "render/motion.h"

namespace meridex {

namespace {

namespace fs = std::filesystem;

// A folder of its own, made the current one for the test's span.
struct InFolder {
  // before is read while the object is built, ahead of the constructor body's change of folder, so
  // the destructor returns to the caller's folder.
  fs::path dir, before = fs::current_path();
  explicit InFolder(const std::string& name)
      : dir(fs::temp_directory_path() / (name + "." + std::to_string(::getpid()))) {
    // A folder left by an earlier run under the same name is cleared first, so no old file can
    // satisfy an expectation.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~InFolder() {
    // The old folder is restored before the removal, so the process is never left working inside a
    // deleted directory.
    fs::current_path(before);
    fs::remove_all(dir);
  }
};

std::string slurp(const std::string& path) {
  std::string text;
  // EXPECT rather than ASSERT: a missing file fails the test but yields empty text, so the
  // caller's find checks still run and report.
  EXPECT_TRUE(read_file(path, text)) << path;
  return text;
}

// Identities taken before and after a second run show whether a file was written again.
ImageIdentity identity(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return identity_of(info);
}

// An RGB image of width x 1 pixels, each of the given grey.
void write_png(const std::string& path, const std::vector<png_byte>& greys) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(greys.size());
  image.height = 1;
  // Grey format makes each byte one pixel, so the image is greys.size() pixels wide and one row
  // high.
  image.format = PNG_FORMAT_GRAY;
  // A row stride of 0 lets libpng compute it from the width; ASSERT here returns only from this
  // helper.
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, greys.data(), 0, nullptr), 0) << image.message;
}

PageStatus job() {
  PageStatus status;
  status.root = "orbit";
  status.fps = 12;
  status.frames.resize(6);
  // The fields after state and place are seconds, this_run and motion; a motion of -1 is written
  // as null and 0 as 0.000.
  status.frames[0] = {PageState::DONE, "", 2.0, true, -1, ""};
  status.frames[1] = {PageState::COPIED, "0", 2.0, true, 0, ""};
  status.frames[2] = {PageState::RENDERING, "node7", 4.0, false, -1, ""};
  status.frames[3] = {PageState::WAITING, "", -1, false, -1, ""};
  status.frames[4] = {PageState::FAILED, "", -1, true, -1, ""};
  status.frames[5] = {PageState::DONE, "", 6.0, true, 1.5, "5e1d2a"};
  return status;
}

TEST(JobPage, StatusScriptCarriesEachFrameTheCountsAndTheFailuresEscaped) {
  PageStatus status = job();
  status.failures.push_back({"povray exited with status 1", "orbit.pov line 3: Parse Error: \"x\" </script>",
                             {"orbit.pov line 3: Parse Error: \"x\" </script>", "\tat\\here"}, {4, 2}});
  status.warnings.push_back("meridex: warning: orbit.var line 2: x is never used");
  const std::string script = status_script(status);
  EXPECT_TRUE(script.starts_with("meridex_status = {\"root\":\"orbit\",\"pad\":0,\"fps\":12,\"running\":false,"));
  EXPECT_NE(script.find("\"counts\":{\"done\":2,\"copied\":1,\"rendering\":1,\"waiting\":1,\"failed\":1}"),
            std::string::npos);
  // A copied frame shows the frame it copies ("0") as its place.
  EXPECT_NE(script.find("[\"copied\",\"0\",2.000,0.000,\"\"]"), std::string::npos) << script;
  EXPECT_NE(script.find("[\"rendering\",\"node7\",4.000,null,\"\"]"), std::string::npos);
  EXPECT_NE(script.find("[\"done\",\"\",6.000,1.500,\"5e1d2a\"]"), std::string::npos);
  // No text of povray's can end the string or a script element.
  EXPECT_NE(script.find("Parse Error: \\\"x\\\" \\u003c/script>"), std::string::npos) << script;
  EXPECT_NE(script.find("\"\\u0009at\\\\here\""), std::string::npos);
  // The failure lists frames 4 and 2 as "2, 4" with first 2, so its frames are written sorted.
  EXPECT_NE(script.find("\"frames\":\"2, 4\",\"first\":2"), std::string::npos);
  EXPECT_NE(script.find("x is never used"), std::string::npos);
  EXPECT_EQ(script.find("elapsed"), std::string::npos) << "a finished run's status holds no clock";
  status.running = true;
  status.elapsed = 10;
  EXPECT_NE(status_script(status).find("\"elapsed\":10.000,\"left\":"), std::string::npos);

  // A time as measured and as read back from the record's "%.3f" are
  // written the same: a run with nothing changed leaves the file alone.
  PageStatus measured = job(), read_back = job();
  measured.frames[0].seconds = 0.6051;
  // 0.6051 and 0.605 both print as 0.605 at three decimals.
  read_back.frames[0].seconds = std::strtod("0.605", nullptr);
  EXPECT_EQ(status_script(measured), status_script(read_back));
}

TEST(JobPage, TimeLeftScalesTheRecordedTimesStillToGoByTheRunsPace) {
  struct Case {
    const char* what;
    double elapsed;
    std::vector<PageFrame> frames;
    double left;
    /// Of elapsed, the time before the first frame started (the preview).
    double before_frames = 0;
  };
  const PageFrame done10{PageState::DONE, "", 10, true, -1, ""}, kept10{PageState::DONE, "", 10, false, -1, ""};
  // Two slots: this run finished 20 recorded seconds in 10, a pace of 2. The 4 + 6 seconds still
  // to go therefore take 5. In the unknown-time case, 10 seconds were done in 20, a pace of a
  // half. The waiting frame counts the mean 10 and so takes 20, which leaves the failed frame
  // adding nothing. kept10 was not finished in this run, so it sets no pace.
  const Case cases[] = {
      {"nothing finished in this run yet", 5, {kept10, {PageState::WAITING, "", 4, false, -1, ""}}, -1},
      {"two slots: 20 recorded seconds in 10", 10,
       {done10, done10, {PageState::WAITING, "", 4, false, -1, ""}, {PageState::RENDERING, "", 6, false, -1, ""}}, 5},
      {"an unknown time counts the mean of the known", 20,
       {done10, {PageState::WAITING, "", -1, false, -1, ""}, {PageState::FAILED, "", -1, true, -1, ""}}, 20},
      {"all done", 20, {done10, kept10}, 0},
      {"a preview's 30 s before the frames do not slow the pace", 40,
       {done10, done10, {PageState::WAITING, "", 4, false, -1, ""}, {PageState::RENDERING, "", 6, false, -1, ""}}, 5, 30},
  };
  for (const Case& c : cases) {
    PageStatus status;
    status.running = true;
    status.elapsed = c.elapsed;
    // The frames' own clock starts after the preview, so case five paces like case two.
    status.frames_elapsed = c.elapsed - c.before_frames;
    status.frames = c.frames;
    EXPECT_DOUBLE_EQ(time_left(status), c.left) << c.what;
  }
}

TEST(JobPage, ValuesScriptAndPageAreFilledWithTheRootsNamesSafely) {
  // The \r of a CRLF line end is dropped, and every cell is kept as a string.
  EXPECT_EQ(values_script("frame,x\r\n0,1.5\n1,-2\n"),
            "meridex_values = [\n[\"frame\",\"x\"],\n[\"0\",\"1.5\"],\n[\"1\",\"-2\"]];\n");
  const std::string page = page_html("a&b c");
  EXPECT_NE(page.find("<title>a&amp;b c: meridex-render</title>"), std::string::npos);
  EXPECT_NE(page.find("src=\"a%26b%20c_status.js\""), std::string::npos);
  EXPECT_NE(page.find("src=\"a%26b%20c_values.js\""), std::string::npos);
  // No "{{" left means every placeholder in the template was filled.
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST(JobPage, FilesAreWrittenOnlyWhenTheyChangeAndTheStatusAtMostFourTimesASecond) {
  InFolder folder("page_test");
  MadeStamps made("r.made");
  made.load();
  std::ofstream("r_values.csv") << "frame,x\n0,1\n1,2\n";
  {
    JobPage page("r", "aside");
    page.status.frames.resize(2);
    page.write_page(made);
    page.write_values("r_values.csv");
    // settle writes whatever is still pending before the page goes out of scope.
    page.settle();
  }
  EXPECT_NE(slurp("r.html").find("r_status.js"), std::string::npos);
  EXPECT_NE(slurp("r_status.js").find("\"waiting\":2"), std::string::npos);
  EXPECT_NE(slurp("r_values.js").find("[\"1\",\"2\"]"), std::string::npos);
  // The aside name is used only for scratch files, so none of its files may remain.
  for (const char* aside : {"aside.html", "aside_status.js", "aside_values.js", "aside.made"})
    EXPECT_FALSE(fs::exists(aside)) << aside;
  const ImageIdentity html = identity("r.html"), status = identity("r_status.js"), values = identity("r_values.js");

  // The same job again: nothing is written.
  MadeStamps again("r.made");
  again.load();
  // Kept alive outside a block so the ticks below act on one page.
  JobPage page("r", "aside");
  page.status.frames.resize(2);
  page.write_page(again);
  page.write_values("r_values.csv");
  page.settle();
  EXPECT_EQ(identity("r.html"), html);
  EXPECT_EQ(identity("r_status.js"), status);
  EXPECT_EQ(identity("r_values.js"), values);

  // A change is written on the next tick, another within a quarter second
  // waits for a later tick or the end of the round.
  const auto now = std::chrono::steady_clock::now();
  page.status.frames[0].state = PageState::RENDERING;
  page.changed();
  // The first change after a write goes out on this tick.
  page.tick(now);
  EXPECT_NE(slurp("r_status.js").find("\"rendering\":1"), std::string::npos);
  page.status.frames[0].state = PageState::DONE;
  page.changed();
  // Only 100 ms after the last write: withheld.
  page.tick(now + std::chrono::milliseconds(100));
  EXPECT_NE(slurp("r_status.js").find("\"rendering\":1"), std::string::npos);
  // 300 ms is past the quarter second, so the held change is written.
  page.tick(now + std::chrono::milliseconds(300));
  EXPECT_NE(slurp("r_status.js").find("\"done\":1"), std::string::npos);

  // A page changed by hand is made again.
  std::ofstream("r.html") << "mine";
  // The same inputs do not keep it, since r.html is no longer the file that was written.
  page.write_page(again);
  EXPECT_NE(slurp("r.html").find("r_status.js"), std::string::npos);
}

TEST(JobPage, MotionIsTheMeanPixelDifferenceMeasuredOncePerPairOfImages) {
  InFolder folder("motion_test");
  // |0 - 30| = 30 and |100 - 110| = 10, a mean of 20.
  write_png("r_0.png", {0, 100});
  write_png("r_1.png", {30, 110});
  write_png("r_2.png", {30, 110, 0});
  double difference = -1;
  std::string problem;
  ASSERT_TRUE(mean_difference("r_0.png", "r_1.png", difference, problem)) << problem;
  EXPECT_DOUBLE_EQ(difference, 20);
  EXPECT_FALSE(mean_difference("r_1.png", "r_2.png", difference, problem));
  EXPECT_EQ(problem, "the images differ in size");
  std::ofstream("r_3.png") << "not a png";
  EXPECT_FALSE(mean_difference("r_1.png", "r_3.png", difference, problem));

  {
    JobPage page("r", "aside");
    page.status.frames.resize(3);
    page.status.frames[0].state = PageState::DONE;
    page.status.frames[1].state = PageState::COPIED;
    // Frame 1 is measured against frame 0; a copied frame counts as an image, like a done one.
    page.measure(1);
    EXPECT_DOUBLE_EQ(page.status.frames[1].motion, 20);
    EXPECT_LT(page.status.frames[2].motion, 0) << "frame 2 is not done";
    page.settle();
  }
  // Read back from ROOT.motion while the images are those measured: a
  // value put there by hand shows it was not measured again.
  std::string cache = slurp("r.motion");
  ASSERT_NE(cache.find(" 20.000\n"), std::string::npos) << cache;
  // " 20.000\n" is 8 characters, replaced in place by " 99.000\n".
  cache.replace(cache.find(" 20.000\n"), 8, " 99.000\n");
  std::ofstream("r.motion") << cache;
  MotionCache motion("r.motion");
  motion.load();
  // 99 comes back, so the pair was read from the cache and not measured again.
  EXPECT_DOUBLE_EQ(motion.motion(1, "r_0.png", "r_1.png"), 99);
  // Written aside and renamed, so r_1.png becomes a new file; {40, 100} against {0, 100} still
  // means 20.
  write_png("r_1.png.new", {40, 100});
  fs::rename("r_1.png.new", "r_1.png");
  EXPECT_DOUBLE_EQ(motion.motion(1, "r_0.png", "r_1.png"), 20);
  // A missing image gives a negative motion instead of failing.
  EXPECT_LT(motion.motion(2, "r_1.png", "r_9.png"), 0) << "no image";

  // A third of a grey step: kept as the file will hold it.
  write_png("r_4.png", {0, 0, 0});
  // One pixel differs by 1 out of 3, so 0.333 is returned, already rounded the way the file stores
  // it.
  write_png("r_5.png", {1, 0, 0});
  const double measured = motion.motion(5, "r_4.png", "r_5.png");
  EXPECT_DOUBLE_EQ(measured, 0.333);
  motion.save("aside");
  MotionCache read_back("r.motion");
  read_back.load();
  // EXPECT_EQ, not DOUBLE_EQ: the value read back must match exactly.
  EXPECT_EQ(read_back.motion(5, "r_4.png", "r_5.png"), measured);
}

}  // namespace

}  // namespace meridex
