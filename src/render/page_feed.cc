#include "render/page_feed.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include "render/files.h"
#include "render/hash.h"
#include "render/page.h"
#include "render/plot.h"

namespace meridex {

namespace {

using Clock = std::chrono::steady_clock;

// The state of frame k now, from the round; running gives where.
PageFrame frame_now(const Round& round, const PageFrame& before, std::int64_t k, const std::set<std::int64_t>& failed,
                    const std::map<std::int64_t, std::string>& running, std::int64_t copy_of) {
  PageFrame frame = before;
  const auto i = static_cast<std::size_t>(k);
  if (round.frames[i].done) {
    frame.state = copy_of >= 0 ? PageState::COPIED : PageState::DONE;
    frame.where = copy_of >= 0 ? std::to_string(copy_of) : "";
    if (const auto entry = round.record->entries().find(k); entry != round.record->entries().end())
      frame.seconds = entry->second.seconds;
  } else if (failed.count(k) != 0) {
    frame.state = PageState::FAILED;
    frame.where.clear();
  } else if (const auto place = running.find(k); place != running.end()) {
    frame.state = PageState::RENDERING;
    frame.where = place->second == ":" ? "this machine" : place->second;
  } else {
    frame.state = PageState::WAITING;
    frame.where.clear();
  }
  return frame;
}

bool has_preview(const Round& round) {
  struct stat info {};
  return round.options.preview || ::stat(preview_folder(round).c_str(), &info) == 0;
}

}  // namespace

void open_page(Round& round) {
  JobPage& page = *round.page;
  page.use_aside(round.scratch->at("page"));
  page.write_page(*round.made);
  page.write_values(round.base + "_values.csv");
  PageStatus& status = page.status;
  const auto n = round.frames.size();
  status.fps = round.options.fps;
  status.width = round.size_known ? round.wanted.width : 0;
  status.height = round.size_known ? round.wanted.height : 0;
  status.pad = round.options.pad ? static_cast<int>(std::to_string(std::max<std::size_t>(n, 1) - 1).size()) : 0;
  status.watching = round.watch != nullptr;
  if (status.watching) ++status.round;
  status.preview = has_preview(round);
  status.warnings = round.warnings;
  status.failures.clear();
  status.frames.assign(n, PageFrame{});
  // A frame whose scene is an earlier frame's, with the same inputs, has
  // that frame's image: copied, in this round or the one that made it.
  std::map<std::pair<std::string, std::string>, std::int64_t> first;
  page.copy_of.assign(n, -1);
  for (std::size_t k = 0; k < n; ++k) {
    const FrameState& frame = round.frames[k];
    const auto [at, fresh] = first.emplace(std::make_pair(frame.scene_hash, frame.inputs_hash), k);
    if (!fresh) page.copy_of[k] = at->second;
  }
  for (std::size_t k = 0; k < n; ++k) {
    PageFrame& frame = status.frames[k];
    frame = frame_now(round, frame, static_cast<std::int64_t>(k), {}, {}, page.copy_of[k]);
    if (frame.state == PageState::WAITING)
      if (const auto entry = round.record->entries().find(static_cast<std::int64_t>(k));
          entry != round.record->entries().end())
        frame.seconds = entry->second.seconds;
  }
  page.measure_all();
  status.running = frames_to_do(round) > 0;
  page.started = Clock::now();
  page.frames_started.reset();
  page.failed_seen = 0;
  page.shown_rendering.clear();
  // The copies from frames done before land before the loop's first poll.
  page.look_at_all = true;
  status.elapsed = 0;
  status.frames_elapsed = 0;
  // Frames to render: the page shows them waiting from now (the preview
  // renders first). With none, only the round's end may write.
  if (status.running) {
    page.changed();
    page.tick(page.started);
  }
}

namespace {

// Brings the page's status up to date with the round; the page writes it
// when told to. Only the frames that may have changed are looked at (those
// shown rendering, running, ended or failed since, and the twins of those
// that ended), unless ended is null or the round's copies came first.
void update(Round& round, const std::vector<Attempt>& running, const std::vector<AttemptEnd>* ended) {
  JobPage& page = *round.page;
  PageStatus& status = page.status;
  std::map<std::int64_t, std::string> places;
  for (const Attempt& attempt : running) places[attempt.k] = attempt.place;
  std::set<std::int64_t> failed;
  for (std::size_t i = page.failed_seen; i < round.failed.size(); ++i) failed.insert(round.failed[i].first);
  std::vector<std::int64_t> look;
  if (ended == nullptr || page.look_at_all) {
    for (std::size_t k = 0; k < status.frames.size(); ++k) look.push_back(static_cast<std::int64_t>(k));
    // Failed before: as they were shown.
    for (std::size_t i = 0; i < page.failed_seen; ++i) failed.insert(round.failed[i].first);
    page.look_at_all = false;
  } else {
    look = page.shown_rendering;
    for (const auto& [k, place] : places) look.push_back(k);
    look.insert(look.end(), failed.begin(), failed.end());
    for (const AttemptEnd& end : *ended) {
      look.push_back(end.k);
      if (const auto twins = round.twins.find(end.k); twins != round.twins.end())
        look.insert(look.end(), twins->second.begin(), twins->second.end());
    }
  }
  page.shown_rendering.clear();
  bool changed = false;
  for (const std::int64_t k : look) {
    PageFrame& frame = status.frames[static_cast<std::size_t>(k)];
    const PageFrame now = frame_now(round, frame, k, failed, places, page.copy_of[static_cast<std::size_t>(k)]);
    if (now.state == PageState::RENDERING) page.shown_rendering.push_back(k);
    // A failed frame stays failed in the round.
    if ((now.state == frame.state && now.where == frame.where) ||
        (frame.state == PageState::FAILED && now.state == PageState::WAITING))
      continue;
    const bool landed = (now.state == PageState::DONE || now.state == PageState::COPIED) &&
                        frame.state != PageState::DONE && frame.state != PageState::COPIED;
    frame = now;
    frame.this_run = frame.this_run || landed || now.state == PageState::FAILED;
    if (landed) page.measure(k);
    changed = true;
  }
  if (round.failed.size() != page.failed_seen) {
    page.failed_seen = round.failed.size();
    status.failures = round.failure_groups.groups();
    changed = true;
  }
  if (status.running) {
    const auto now = Clock::now();
    if (!page.frames_started && (!running.empty() || (ended != nullptr && !ended->empty()))) page.frames_started = now;
    status.elapsed = std::chrono::duration<double>(now - page.started).count();
    status.frames_elapsed = page.frames_started ? std::chrono::duration<double>(now - *page.frames_started).count() : 0;
    changed = true;
  }
  if (changed) page.changed();
}

}  // namespace

void follow_page(Round& round, const std::vector<Attempt>& running, const std::vector<AttemptEnd>& ended) {
  update(round, running, &ended);
  round.page->tick(Clock::now());
}

void close_page(Round& round, int plot_panels) {
  JobPage& page = *round.page;
  PageStatus& status = page.status;
  status.running = false;
  update(round, {}, nullptr);
  status.failures = round.failure_groups.groups();
  struct stat info {};
  if (plot_panels >= 0) {
    status.plot = plot_panels > 0 && ::stat(output_path(round, "_values.png").c_str(), &info) == 0;
    if (status.plot) {
      Sha256 sha;
      sha.add(format_identity(identity_of(info)));
      status.plot_stamp = sha.hex().substr(0, 16);
    } else {
      status.plot_stamp.clear();
    }
    status.plot_axes = status.plot ? plot_frame_axes(plot_panels) : std::vector<std::pair<double, double>>{};
  }
  page.settle();
}

}  // namespace meridex
