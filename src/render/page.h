#pragma once
// The job page: ROOT.html beside the frames, a page that works opened from
// disk and shows the whole job (each frame's state, times, failures,
// values and motion) with a player. It is made once from the template
// src/render/page.html; what changes as frames land is in ROOT_status.js,
// a script that sets one global, which the page loads again by adding a
// script tag (a page opened from disk may not fetch files). The value
// table goes to ROOT_values.js the same way. Every file is written aside
// and renamed, and only when its contents changed.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/files.h"
#include "render/made.h"
#include "render/povray_errors.h"

namespace meridex {

enum class PageState { WAITING, RENDERING, DONE, FAILED, COPIED };

struct PageFrame {
  PageState state = PageState::WAITING;
  /// RENDERING: where ("this machine", a login, a Slurm task); COPIED: the
  /// frame it was copied from.
  std::string where;
  /// Render seconds as recorded, of this image or (for a frame still to
  /// render) of its last one; negative when unknown.
  double seconds = -1;
  /// Rendered (or failed) in this run, for the estimate of the time left.
  bool this_run = false;
  /// The mean absolute difference from the frame before; negative when
  /// unknown.
  double motion = -1;
  /// A short stamp of the image's identity when it is there: the page asks
  /// for the image under it, so that a browser's copy of an earlier image
  /// of the frame is not shown.
  std::string image_stamp;
};

struct PageStatus {
  /// The root's name: ROOT_k.png are the images, beside the page.
  std::string root;
  /// --pad: the width of the images' numbers, leading zeros added; 0 for none.
  int pad = 0;
  int fps = 24;
  std::vector<PageFrame> frames;
  std::vector<FailureGroup> failures;
  /// meridex's warnings, as shown.
  std::vector<std::string> warnings;
  /// Frames are being rendered: the page shows the time so far and left.
  bool running = false;
  /// Wall seconds since the round began (only while running).
  double elapsed = 0;
  /// Wall seconds since its first frame started: the pace the time left
  /// is reckoned at leaves out the preview and the option check before.
  double frames_elapsed = 0;
  /// --watch: the round being rendered or last rendered.
  std::int64_t round = 0;
  bool watching = false;
  /// A preview folder is there to show frames not rendered yet.
  bool preview = false;
  /// The frames' size when the options say it, 0 by 0 when not: a preview
  /// image is shown at it.
  std::uint32_t width = 0, height = 0;
  /// ROOT_values.png is there.
  bool plot = false;
  /// Tells one ROOT_values.png from another (its identity): a page left
  /// open loads the plot again when this changes.
  std::string plot_stamp;
  /// Where the plot's frame axis runs in each column of panels, as shares
  /// of its width (plot_frame_axes).
  std::vector<std::pair<double, double>> plot_axes;
  /// Tells one ROOT_values.js from another: the page loads it again when
  /// this changes.
  std::string values;
};

struct PageCounts {
  std::int64_t done = 0, rendering = 0, waiting = 0, failed = 0, copied = 0;
};

PageCounts count_states(const PageStatus& status);

/// Seconds of wall time still to go, estimated from the recorded times:
/// the frames not finished cost their last recorded time (else the mean
/// of those known), and the run goes as fast per recorded second as it
/// has so far. Negative while nothing says (no frame finished this run).
double time_left(const PageStatus& status);

/// ROOT_status.js's text: "meridex_status = {...};".
std::string status_script(const PageStatus& status);

/// ROOT_values.js's text from the value table's: its header and rows as
/// arrays of cells.
std::string values_script(const std::string& table);

/// ROOT.html's text: the page template with the root's names filled in.
std::string page_html(const std::string& root);

/// The motion of frames whose image pair was measured before, kept in
/// ROOT.motion ("K IDENTITY-OF-K-1 IDENTITY-OF-K DIFFERENCE" a line) so
/// that each difference is computed once per new image.
class MotionCache {
 public:
  explicit MotionCache(std::string path) : path_(std::move(path)) {}
  /// Reads the file; a missing file or a line that does not read is
  /// nothing known.
  void load();
  /// The motion of frame k between the images before and at k: from the
  /// cache when both are as measured, else measured now (negative when
  /// one cannot be read).
  double motion(std::int64_t k, const std::string& before, const std::string& at);
  /// Writes the file aside and renames it when a value was added.
  void save(const std::string& aside);
  /// Starts a run of look-ups in frame order: the image at k - 1 is taken
  /// as it was looked at for k - 1 only within one.
  void forget() { last_path_.clear(); }

 private:
  struct Entry {
    ImageIdentity before, at;
    double difference = 0;
  };
  std::string path_;
  std::map<std::int64_t, Entry> entries_;
  bool changed_ = false;
  /// The image looked at last, as it was then.
  std::string last_path_;
  ImageIdentity last_identity_;
};

/// Writes the job page and keeps its status file current.
class JobPage {
 public:
  /// For the root whose images are stem_k.png (ROOT, or DIR/ROOT with
  /// --images), where the page goes too; aside is the path prefix of the
  /// files written aside (in the scratch folder).
  explicit JobPage(std::string stem, std::string aside = {});

  PageStatus status;
  /// What the feed (page_feed.h) keeps for the round shown: the frame each
  /// frame is a copy of (or -1), when rendering began, the failures shown.
  std::vector<std::int64_t> copy_of;
  std::chrono::steady_clock::time_point started{};
  /// When a frame of the round was first seen running or ended.
  std::optional<std::chrono::steady_clock::time_point> frames_started;
  std::size_t failed_seen = 0;
  /// The frames shown rendering, and whether every frame is to be looked
  /// at on the next update.
  std::vector<std::int64_t> shown_rendering;
  bool look_at_all = true;

  /// The files are written aside with this path prefix (in the round's
  /// scratch folder).
  void use_aside(std::string aside) { aside_ = std::move(aside); }

  /// ROOT.html, unless its stamp in made says it is there as made from
  /// the same template and root.
  void write_page(MadeStamps& made);
  /// ROOT_values.js from the value table, when it differs from the file.
  void write_values(const std::string& table);
  /// Measures the motion of frame k and of k + 1 against their neighbours
  /// where both images are done.
  void measure(std::int64_t k);
  /// Measures every frame's motion where both images are done.
  void measure_all();
  /// Something in status changed.
  void changed() { dirty_ = true; }
  /// Writes the status file when it changed and the last write is at
  /// least a quarter second ago.
  void tick(std::chrono::steady_clock::time_point now);
  /// Writes the status file and the motion cache now, each when it
  /// differs from the file (the end of a round).
  void settle();

 private:
  void write_status();
  void measure_frame(std::int64_t k);
  std::string root_, aside_;
  std::string status_written_, values_written_;
  MotionCache motion_;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point last_write_{};
};

}  // namespace meridex
