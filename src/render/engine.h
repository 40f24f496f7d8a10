#pragma once
// An engine renders frames somewhere: this machine's pool of povray
// processes (local_pool.h), other machines through GNU parallel over ssh
// (remote.h), or a Slurm cluster (slurm.h). The loop above them
// (loop.h) decides what starts when, waits, takes the images and reports;
// an engine only starts attempts, says which ended and where each runs.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "render/bands.h"

namespace meridex {

/// An attempt at a frame that ended.
struct AttemptEnd {
  AttemptEnd(std::int64_t frame, std::string where) : k(frame), place(std::move(where)) {}
  std::int64_t k = 0;
  /// The rows it rendered, or the whole frame.
  Band band;
  /// Where it ran: ":" this machine, a login, "slurm:NODE".
  std::string place;
  double seconds = 0;
  /// povray said it made the image, which is at image.
  bool made = false;
  std::string image;
  /// Otherwise why not, and povray's output.
  std::string reason;
  std::string output;
};

/// An attempt still running, and where and since when.
struct Attempt {
  Attempt(std::int64_t frame, std::string where, std::chrono::steady_clock::time_point start, Band rows = {})
      : k(frame), place(std::move(where)), since(start), band(rows) {}
  std::int64_t k = 0;
  std::string place;
  std::chrono::steady_clock::time_point since;
  /// The rows it renders, or the whole frame.
  Band band;
};

class Engine {
 public:
  virtual ~Engine() = default;
  /// How many more frames it would start now.
  virtual std::size_t room() const = 0;
  /// Starts these frames (at most room()), in this order.
  virtual void start(const std::vector<std::int64_t>& frames) = 0;
  /// Whether it renders bands (start_band, end_attempt).
  virtual bool takes_bands() const { return false; }
  /// Starts a band of frame k's rows (room() permitting).
  virtual void start_band(std::int64_t, Band) {}
  /// Ends one attempt at once, without an end to report; its files go.
  virtual void end_attempt(std::int64_t, Band) {}
  /// How long the loop waits at most before the next poll, in ms.
  virtual int pace_ms() const = 0;
  /// The attempts that ended since the last call, without waiting.
  virtual std::vector<AttemptEnd> poll() = 0;
  /// Whether an attempt is still under way.
  virtual bool busy() const = 0;
  /// The attempts under way, where and since when.
  virtual std::vector<Attempt> running() const = 0;
  /// Ends the attempts at a place and uses it no more; their frames come
  /// back to the loop, to start elsewhere.
  virtual std::vector<std::int64_t> drop(const std::string& place) = 0;
  /// Whether a place is left to start frames at.
  virtual bool has_places() const = 0;
  /// The loop has no more frames to start.
  virtual void no_more() {}
  /// No new frame is to start (--watch saw a change): those the engine
  /// holds but has not started are dropped.
  virtual void hold() { no_more(); }
  /// Ends everything at once, within a bound (a stop).
  virtual void cancel() = 0;
  /// What holds frames up, if known, for the progress line.
  virtual std::string waiting_on() const { return {}; }
};

}  // namespace meridex
