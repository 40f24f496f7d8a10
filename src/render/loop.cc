#include "render/loop.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "render/bands.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/page_feed.h"
#include "render/signals.h"
#include "render/take.h"
#include "render/twins.h"
#include "render/watch.h"

namespace meridex {

namespace {

// A frame's share of the work: its expected seconds, or one each when some
// frame's time is not known (render_frames then clears them).
double weight(const Round& round, std::int64_t k) {
  return round.expected.empty() ? 1 : round.expected[static_cast<std::size_t>(k)];
}

// Whether the scene folder's file system is full: povray then fails with
// its statistics and no word of why.
bool out_of_room() {
  struct statvfs fs {};
  return ::statvfs(".", &fs) == 0 && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 65536;
}

void land(Round& round, const AttemptEnd& end) {
  round.work_done += weight(round, end.k);
  std::string reason = end.reason;
  if (end.made) {
    std::string problem;
    if (take_image(round, end.k, end.image, end.seconds, end.place, problem)) {
      if (round.costliest < 0 || end.seconds > round.costliest_seconds) {
        round.costliest = end.k;
        round.costliest_seconds = end.seconds;
      }
      if (round.on_image) round.on_image(end.k);
      copy_to_twins(round, end.k, end.seconds, end.place);
      return;
    }
    reason = std::string("povray") + (end.place == ":" ? "" : " on " + end.place) + " reported success, but " +
             problem;
  }
  if (out_of_room()) {
    report_failed(round, end.k, reason + "; " + std::strerror(ENOSPC) + " in the folder of the scene files", "");
    return;
  }
  report_failed(round, end.k, reason, end.output);
}

// What a place that makes no progress has: --stall, or a bound from the
// times the record holds for the frames it runs.
class StallRule {
 public:
  explicit StallRule(const Round& round) : stall_(round.options.stall), recorded_(round.frames.size(), 0) {
    for (const auto& [k, entry] : round.record->entries())
      if (k >= 0 && static_cast<std::size_t>(k) < recorded_.size()) recorded_[static_cast<std::size_t>(k)] = entry.seconds;
  }

  void ended(const AttemptEnd& end) {
    longest_ = std::max(longest_, end.seconds);
    last_end_[end.place] = std::chrono::steady_clock::now();
  }

  /// The places whose attempts made no progress within their bound, with
  /// the bound in seconds.
  std::vector<std::pair<std::string, double>> stalled(const std::vector<Attempt>& running) const {
    struct Place {
      std::chrono::steady_clock::time_point oldest;
      double known = 0;
    };
    std::map<std::string, Place> places;
    for (const Attempt& a : running) {
      auto [at, fresh] = places.try_emplace(a.place, Place{a.since});
      at->second.oldest = std::min(at->second.oldest, a.since);
      at->second.known = std::max(at->second.known, recorded_[static_cast<std::size_t>(a.k)]);
    }
    std::vector<std::pair<std::string, double>> out;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [place, facts] : places) {
      // Four times the longest that its frames took before, at least 30 s;
      // for frames never rendered, what this round's took; nothing known:
      // no bound.
      const double known = facts.known > 0 ? facts.known : longest_;
      const double bound = stall_ > 0 ? stall_ : known > 0 ? std::max(30.0, 4 * known) : 0;
      if (bound <= 0) continue;
      auto since = facts.oldest;
      if (const auto last = last_end_.find(place); last != last_end_.end()) since = std::max(since, last->second);
      if (std::chrono::duration<double>(now - since).count() > bound) out.emplace_back(place, bound);
    }
    return out;
  }

 private:
  int stall_;
  std::vector<double> recorded_;
  double longest_ = 0;
  std::map<std::string, std::chrono::steady_clock::time_point> last_end_;
};

std::string place_name(const std::string& place) { return place == ":" ? "this machine" : place; }

// Whether the run's frames may be split into bands at all: an engine that
// renders them, a size known, and no rows or columns of the user's own.
bool bands_possible(const Round& round, const Engine& engine) {
  if (round.options.no_bands || !engine.takes_bands() || !round.size_known) return false;
  for (const std::string& o : round.povray_options) {
    if (o.size() < 3 || (o[0] != '+' && o[0] != '-')) continue;
    const char a = static_cast<char>(o[1] & ~0x20), b = static_cast<char>(o[2] & ~0x20);
    if ((a == 'S' || a == 'E') && (b == 'R' || b == 'C')) return false;
  }
  return true;
}

// Whether a frame may be split: its scene and includes (or the options)
// ask for nothing whose look depends on the whole image, or --bands.
bool splittable(const Round& round, std::int64_t k) {
  if (round.options.bands) return true;
  for (const std::string& o : round.povray_options)
    if (o.find("adiosity") != std::string::npos || o.rfind("+QR", 0) == 0) return false;
  for (const std::string& path : round.frames[static_cast<std::size_t>(k)].reads) {
    std::string text;
    if (!read_file(path, text) || whole_image_look(text)) return false;
  }
  return true;
}

// A frame being rendered in bands: its bands, those started and not ended,
// and the images of those that came in.
struct Split {
  std::vector<Band> bands;
  std::set<std::uint32_t> running;
  std::map<std::uint32_t, std::string> in;
  double seconds = 0;
};

}  // namespace

void render_frames(Round& round, Engine& engine) {
  std::deque<std::int64_t> queue(round.todo.begin(), round.todo.end());
  round.render_start = std::chrono::steady_clock::now();
  bool timed = round.expected.size() == round.frames.size();
  for (const std::int64_t k : round.todo) timed = timed && round.expected[static_cast<std::size_t>(k)] > 0;
  round.work_done = 0;
  round.work_total = 0;
  for (const std::int64_t k : round.todo) round.work_total += timed ? round.expected[static_cast<std::size_t>(k)] : 1;
  if (!timed) round.expected.clear();
  // Under --watch a change to a watched file starts no new frame: the
  // ones running finish and are taken, the rest is the next round's.
  const auto more = [&] {
    if (!round.interrupted && round.watch != nullptr && round.watch->poll()) {
      round.interrupted = true;
      engine.hold();
    }
    return !queue.empty() && !round.interrupted;
  };
  // What each frame's files were when it started: an image is recorded
  // under the hashes of what povray read, and one whose files changed
  // while it rendered (even if put back) is rendered again.
  std::unordered_map<std::int64_t, std::vector<InputStamp>> started;
  std::unordered_map<std::int64_t, int> again;
  // Bands: when slots are free and no whole frame waits, the costliest
  // frames running are split into bands of rows on the free slots; the
  // frame is taken from whichever comes in first, its whole render or all
  // its bands joined, and the rest is ended.
  const bool bands_on = bands_possible(round, engine);
  const std::uint32_t block = render_block(round.povray_options);
  std::map<std::int64_t, std::chrono::steady_clock::time_point> whole_running;
  std::map<std::int64_t, Split> splits;
  std::deque<std::pair<std::int64_t, Band>> band_queue;
  std::unordered_map<std::int64_t, bool> may_split;
  // The longest whole render that ended in this round, known as soon as it
  // ends (its image is checked and recorded after the freed slots fill).
  double longest_ended = 0;
  const auto drop_split = [&](std::int64_t k) {
    const auto s = splits.find(k);
    if (s == splits.end()) return;
    for (const Band& band : s->second.bands)
      if (s->second.running.count(band.first) != 0) engine.end_attempt(k, band);
    for (const auto& [first, image] : s->second.in) ::unlink(image.c_str());
    splits.erase(s);
    std::erase_if(band_queue, [k](const auto& piece) { return piece.first == k; });
  };
  const auto start_queued_bands = [&] {
    while (!band_queue.empty() && engine.room() > 0) {
      const auto [k, band] = band_queue.front();
      band_queue.pop_front();
      engine.start_band(k, band);
      splits[k].running.insert(band.first);
    }
  };
  const auto start_bands = [&] {
    if (!bands_on || round.interrupted || !queue.empty()) return;
    // No whole frame is left to start: the engine's slots are all for bands.
    engine.no_more();
    start_queued_bands();
    std::set<std::int64_t> passed;
    for (;;) {
      const std::size_t room = engine.room();
      if (room == 0 || !band_queue.empty()) return;
      const auto now = std::chrono::steady_clock::now();
      // The costliest frame still running whole: the most seconds left by
      // its expected cost; none known, any.
      std::int64_t best = -1;
      double best_left = 0, best_elapsed = 0;
      for (const auto& [k, since] : whole_running) {
        if (splits.count(k) != 0 || passed.count(k) != 0) continue;
        const double elapsed = std::chrono::duration<double>(now - since).count();
        const double left = round.expected.empty() ? -elapsed : weight(round, k) - elapsed;
        if (best >= 0 && left <= best_left) continue;
        best = k;
        best_left = left;
        best_elapsed = elapsed;
      }
      if (best < 0) return;
      passed.insert(best);
      auto [known, fresh] = may_split.try_emplace(best, false);
      if (fresh) known->second = splittable(round, best);
      if (!known->second) continue;
      // A whole render just started gives its slot to the bands; one under
      // way keeps it, and the bands race it on the free slots.
      const bool just_started = best_elapsed < 1;
      // One band a slot: each band pays povray's start and parse again,
      // which costs more than the rows' uneven costs (measured on orbit).
      const std::size_t slots = just_started ? room + 1 : std::max<std::size_t>(room, 2);
      const std::vector<Band> bands = split_rows(round.wanted.height, slots, block);
      if (bands.empty()) continue;
      // Bands that would end no sooner than the whole render (each pays
      // povray's start, about 0.5 s) are not worth a slot. The cost is the
      // record's; else a whole render just started, which the bands would
      // end, is weighed by the longest whole render ended in this round
      // (the frames of one animation are alike). Nothing known: split, and
      // one under way only races its bands on idle slots.
      double cost = 0;
      if (!round.expected.empty()) {
        cost = weight(round, best);
      } else if (just_started) {
        cost = longest_ended;
      }
      const double band_seconds = cost / static_cast<double>(std::min(bands.size(), slots)) + 0.5;
      if (cost > 0 && band_seconds >= cost - best_elapsed) continue;
      if (just_started) {
        engine.end_attempt(best, Band{});
        whole_running.erase(best);
      }
      splits[best].bands = bands;
      for (const Band& band : bands) band_queue.emplace_back(best, band);
      start_queued_bands();
    }
  };
  const auto feed = [&] {
    std::vector<std::int64_t> batch;
    for (const std::size_t room = engine.room(); batch.size() < room && more(); queue.pop_front())
      batch.push_back(queue.front());
    for (const std::int64_t k : batch) started[k] = stamps_of(round.frames[static_cast<std::size_t>(k)].reads);
    if (!batch.empty()) engine.start(batch);
    for (const std::int64_t k : batch) whole_running[k] = std::chrono::steady_clock::now();
    start_bands();
  };
  const auto read_what_was_hashed = [&](const AttemptEnd& end) {
    if (!end.made || !round.rehash) return true;
    const FrameState& frame = round.frames[static_cast<std::size_t>(end.k)];
    const std::vector<InputStamp> now = stamps_of(frame.reads);
    if (now != started[end.k]) {
      ::unlink(end.image.c_str());
      if (++again[end.k] > 3) {
        report_failed(round, end.k, "its scene or an included file kept changing while it rendered", "");
      } else {
        round.rehash(end.k);
        queue.push_front(end.k);
      }
      return false;
    }
    if (now != frame.stamps) round.rehash(end.k);
    return true;
  };
  // An attempt's end: a whole frame's lands as it is (unless it failed while
  // its bands may still make it); a band's is kept until all of its
  // frame's are in, and then they are joined into the frame's image.
  const auto arrive = [&](const AttemptEnd& end) {
    const auto s = splits.find(end.k);
    if (end.band.whole()) {
      if (s != splits.end()) return;
      if (read_what_was_hashed(end)) land(round, end);
      return;
    }
    if (s == splits.end()) {
      ::unlink(end.image.c_str());
      return;
    }
    Split& split = s->second;
    split.running.erase(end.band.first);
    if (!end.made) {
      drop_split(end.k);
      // A band that failed (povray, or the machine it ran on) sends its
      // frame whole again, never split: what that attempt meets is the
      // frame's.
      if (whole_running.count(end.k) == 0) {
        may_split[end.k] = false;
        queue.push_front(end.k);
      }
      return;
    }
    split.in[end.band.first] = end.image;
    split.seconds += end.seconds;
    if (split.in.size() < split.bands.size()) return;
    std::vector<std::pair<Band, std::string>> parts;
    for (const Band& band : split.bands) parts.emplace_back(band, split.in[band.first]);
    AttemptEnd joined(end.k, end.place);
    joined.seconds = split.seconds;
    joined.image = round.scratch->at(std::to_string(end.k) + "_joined.png");
    ::unlink(joined.image.c_str());
    std::string problem;
    joined.made = join_bands(parts, joined.image, problem);
    if (!joined.made) {
      ::unlink(joined.image.c_str());
      joined.reason = "its bands of rows could not be joined: " + problem;
    }
    drop_split(end.k);
    if (whole_running.erase(end.k) != 0) engine.end_attempt(end.k, Band{});
    if (read_what_was_hashed(joined)) land(round, joined);
  };
  StallRule stalls(round);
  // A place that stalls hands its frames back to be started elsewhere;
  // with none left, they fail naming it.
  const auto drop_stalled = [&] {
    for (const auto& [place, bound] : stalls.stalled(engine.running())) {
      std::vector<std::int64_t> back;
      for (const std::int64_t k : engine.drop(place)) {
        if (std::find(back.begin(), back.end(), k) != back.end()) continue;
        back.push_back(k);
        splits.erase(k);
        whole_running.erase(k);
        std::erase_if(band_queue, [k](const auto& piece) { return piece.first == k; });
      }
      // Its frames went with another place's (a Slurm node's pending
      // tasks): nothing to hand on or name.
      if (back.empty()) continue;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.0f s", bound);
      const std::string why = place_name(place) + " made no progress in " + seconds;
      if (round.progress_shown) std::fputs("\r\033[K", stderr);
      queue.insert(queue.begin(), back.begin(), back.end());
      if (engine.has_places()) {
        complain(why + "; its " + count_of(static_cast<long long>(back.size()), "frame") +
                 (back.size() == 1 ? " goes" : " go") + " to the other places");
        continue;
      }
      // Each frame's failure carries the reason: said once, there. Two
      // places can hand back the same frames (a Slurm task is both on its
      // node and in the queue): a frame fails once.
      for (const std::int64_t k : queue)
        if (std::none_of(round.failed.begin(), round.failed.end(), [k](const auto& f) { return f.first == k; }))
          report_failed(round, k, why + ", and no other place is left", "");
      queue.clear();
    }
  };
  for (;;) {
    if (const int signal = round.signals->stop_signal()) {
      engine.cancel();
      // Images that came before the stop are kept; a band is no image.
      for (const AttemptEnd& end : engine.poll()) {
        if (!end.band.whole()) {
          ::unlink(end.image.c_str());
        } else if (end.made && read_what_was_hashed(end)) {
          land(round, end);
        }
      }
      stop_run(round, signal);
    }
    feed();
    if (!more()) engine.no_more();
    if (!engine.busy() && !more() && band_queue.empty()) break;
    round.signals->wait(engine.pace_ms(), round.watch != nullptr ? round.watch->fd() : -1);
    std::vector<AttemptEnd> ended = engine.poll();
    // A frame rendered whole ends its bands before the freed slots are
    // filled.
    for (const AttemptEnd& end : ended) {
      if (!end.band.whole()) continue;
      whole_running.erase(end.k);
      if (!end.made) continue;
      drop_split(end.k);
      longest_ended = std::max(longest_ended, end.seconds);
    }
    // Freed slots are filled before the images are checked and recorded
    // (a flush to disk each), so that no slot waits on the disk.
    if (!round.signals->stop_signal()) feed();
    for (const AttemptEnd& end : ended) {
      stalls.ended(end);
      arrive(end);
    }
    drop_stalled();
    round.waiting_on = engine.waiting_on();
    show_progress(round, false);
    if (round.page != nullptr) follow_page(round, engine.running(), ended);
  }
  show_progress(round, true);
}

}  // namespace meridex
