#include "render/loop.h"

#include <deque>

#include "render/page_feed.h"
#include "render/signals.h"
#include "render/take.h"
#include "render/twins.h"
#include "render/watch.h"

namespace meridex {

namespace {

void land(Round& round, const AttemptEnd& end) {
  std::string reason = end.reason;
  if (end.made) {
    std::string problem;
    if (take_image(round, end.k, end.image, end.seconds, end.place, problem)) {
      if (round.on_image) round.on_image(end.k);
      copy_to_twins(round, end.k, end.seconds, end.place);
      return;
    }
    reason = std::string("povray") + (end.place == ":" ? "" : " on " + end.place) + " reported success, but " +
             problem;
  }
  report_failed(round, end.k, reason, end.output);
}

}  // namespace

void render_frames(Round& round, Engine& engine) {
  std::deque<std::int64_t> queue(round.todo.begin(), round.todo.end());
  // Under --watch a change to a watched file starts no new frame: the
  // ones running finish and are taken, the rest is the next round's.
  const auto more = [&] {
    if (!round.interrupted && round.watch != nullptr && round.watch->poll()) {
      round.interrupted = true;
      engine.hold();
    }
    return !queue.empty() && !round.interrupted;
  };
  const auto feed = [&] {
    std::vector<std::int64_t> batch;
    for (const std::size_t room = engine.room(); batch.size() < room && more(); queue.pop_front())
      batch.push_back(queue.front());
    if (!batch.empty()) engine.start(batch);
  };
  for (;;) {
    if (const int signal = round.signals->stop_signal()) {
      engine.cancel();
      // Images that came before the stop are kept.
      for (const AttemptEnd& end : engine.poll())
        if (end.made) land(round, end);
      stop_run(round, signal);
    }
    feed();
    if (!engine.busy() && !more()) break;
    round.signals->wait(engine.pace_ms(), round.watch != nullptr ? round.watch->fd() : -1);
    std::vector<AttemptEnd> ended = engine.poll();
    // Freed slots are filled before the images are checked and recorded
    // (a flush to disk each), so that no slot waits on the disk.
    if (!round.signals->stop_signal()) feed();
    for (const AttemptEnd& end : ended) land(round, end);
    round.waiting_on = engine.waiting_on();
    show_progress(round, false);
    if (round.page != nullptr) follow_page(round, engine.running(), ended);
  }
  show_progress(round, true);
}

}  // namespace meridex
