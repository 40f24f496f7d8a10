#include "render/page_feed.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "render/files.h"
#include "render/hash.h"
#include "render/page.h"
#include "render/plot.h"

namespace meridex {

namespace {

using Clock = std::chrono::steady_clock;

// The state of a frame now and where it is: a view into the round's
// running attempts or a buffer of the caller's, so that looking costs no
// copy on every turn of the loop (a cluster's queue can hold thousands).
struct Seen {
  PageState state = PageState::WAITING;
  std::string_view where;
};

// Where each frame runs, by frame, from running (views into it).
using Places = std::vector<const std::string*>;

Places places_of(const std::vector<Attempt>& running, std::size_t frames) {
  Places places(frames, nullptr);
  for (const Attempt& attempt : running)
    if (attempt.k >= 0 && static_cast<std::size_t>(attempt.k) < frames)
      places[static_cast<std::size_t>(attempt.k)] = &attempt.place;
  return places;
}

Seen seen_now(const Round& round, std::int64_t k, const std::set<std::int64_t>& failed, const Places& places,
              std::int64_t copy_of, std::string& number) {
  const auto i = static_cast<std::size_t>(k);
  if (round.frames[i].done) {
    if (copy_of < 0) return {PageState::DONE, {}};
    number = std::to_string(copy_of);
    return {PageState::COPIED, number};
  }
  if (failed.count(k) != 0) return {PageState::FAILED, {}};
  if (i < places.size() && places[i] != nullptr)
    return {PageState::RENDERING, *places[i] == ":" ? std::string_view("this machine") : std::string_view(*places[i])};
  return {PageState::WAITING, {}};
}

// Brings frame to what was seen; a frame done takes its recorded seconds.
void apply(const Round& round, PageFrame& frame, std::int64_t k, const Seen& seen) {
  frame.state = seen.state;
  frame.where = seen.where;
  if (seen.state == PageState::DONE || seen.state == PageState::COPIED)
    if (const auto entry = round.record->entries().find(k); entry != round.record->entries().end())
      frame.seconds = entry->second.seconds;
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
  std::string number;
  for (std::size_t k = 0; k < n; ++k) {
    PageFrame& frame = status.frames[k];
    const auto i = static_cast<std::int64_t>(k);
    apply(round, frame, i, seen_now(round, i, {}, {}, page.copy_of[k], number));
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
  const Places places = places_of(running, status.frames.size());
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
    for (const Attempt& attempt : running) look.push_back(attempt.k);
    look.insert(look.end(), failed.begin(), failed.end());
    for (const AttemptEnd& end : *ended) {
      look.push_back(end.k);
      if (const auto twins = round.twins.find(end.k); twins != round.twins.end())
        look.insert(look.end(), twins->second.begin(), twins->second.end());
    }
  }
  page.shown_rendering.clear();
  bool changed = false;
  // A frame both shown rendering and running is looked at once.
  std::vector<bool> looked(status.frames.size(), false);
  std::string number;
  for (const std::int64_t k : look) {
    const auto i = static_cast<std::size_t>(k);
    if (k < 0 || i >= looked.size() || looked[i]) continue;
    looked[i] = true;
    PageFrame& frame = status.frames[i];
    const Seen now = seen_now(round, k, failed, places, page.copy_of[i], number);
    if (now.state == PageState::RENDERING) page.shown_rendering.push_back(k);
    // A failed frame stays failed in the round.
    if ((now.state == frame.state && now.where == frame.where) ||
        (frame.state == PageState::FAILED && now.state == PageState::WAITING))
      continue;
    const bool landed = (now.state == PageState::DONE || now.state == PageState::COPIED) &&
                        frame.state != PageState::DONE && frame.state != PageState::COPIED;
    apply(round, frame, k, now);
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
