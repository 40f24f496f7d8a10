#include "render/watch.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <chrono>
#include <filesystem>

#include "driver/paths.h"
#include "render/failure.h"
#include "render/signals.h"

namespace meridex {

namespace {

// What ends a change to a file: written and closed, renamed over, made
// (links are made without a write), removed or renamed away. A write
// still going on is left to its close.
constexpr std::uint32_t CHANGES = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;

// How long the files must stay quiet after a change before the run
// starts, and the longest wait for that.
constexpr int SETTLE_MS = 30;
constexpr auto SETTLE_LIMIT = std::chrono::seconds(2);

}  // namespace

FileWatch::FileWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_) fail("cannot watch files for changes: " + system_reason());
}

int FileWatch::add_folder(const std::string& folder) {
  const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), CHANGES | IN_ONLYDIR);
  if (wd < 0) {
    // A folder that is not there holds nothing to watch yet.
    if (errno == ENOENT || errno == ENOTDIR) return -1;
    fail("cannot watch " + folder + " for changes: " + system_reason() +
         (errno == ENOSPC ? " (the system's limit of watches, fs.inotify.max_user_watches, is reached)" : ""));
  }
  // Reported under the name first given: "." rather than its real path.
  if (folders_[wd].path.empty()) folders_[wd].path = folder;
  return wd;
}

bool FileWatch::watch_name(const std::string& folder, const std::string& name, const std::string& shown) {
  const int wd = add_folder(folder);
  if (wd >= 0) folders_[wd].names.emplace(name, shown);
  return wd >= 0;
}

void FileWatch::watch_above(const std::string& folder) {
  for (std::string above = folder;;) {
    above = parent_of(above);
    if (add_folder(above) >= 0 || above == "." || above == "/") return;
  }
}

void FileWatch::look_for_awaited() {
  std::vector<std::string> still;
  for (const std::string& path : awaited_) {
    if (!watch_name(parent_of(path), name_of(path), path)) {
      watch_above(parent_of(path));
      still.push_back(path);
      continue;
    }
    // Made with its folder, perhaps before the folder was watched.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) changed(path);
  }
  awaited_.swap(still);
}

void FileWatch::watch_whole(const std::string& folder, const std::string& shown,
                            std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) return;
  const int wd = add_folder(folder);
  if (wd < 0) return;
  folders_[wd].whole = shown;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code kind_error;
    if (entry.is_directory(kind_error))
      watch_whole(folder + "/" + entry.path().filename().string(), shown + "/" + entry.path().filename().string(),
                  seen);
  }
}

void FileWatch::add(const std::string& path) {
  if (!paths_.insert(path).second) return;
  order_.push_back(path);
  // The name in its folder, whatever it is now: a file replaced by a
  // folder, or a folder by a file, is still seen.
  if (!watch_name(parent_of(path), name_of(path), path)) {
    awaited_.push_back(path);
    watch_above(parent_of(path));
    return;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::set<std::pair<dev_t, ino_t>> seen;
    watch_whole(path, path, seen);
    return;
  }
  // Through a symbolic link the file itself is elsewhere: an edit there
  // changes nothing in this folder.
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) watch_name(parent_of(real), name_of(real), path);
}

timespec FileWatch::now() {
  // The coarse clock is the one file times come from: a change made after
  // this moment never has an earlier time.
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &time);
  return time;
}

void FileWatch::add_read(const std::vector<std::string>& paths, const timespec& since) {
  for (const std::string& path : paths) {
    if (paths_.count(path) != 0) continue;
    add(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    const timespec& at = info.st_ctim;
    if (at.tv_sec > since.tv_sec || (at.tv_sec == since.tv_sec && at.tv_nsec >= since.tv_nsec)) changed(path);
  }
}

void FileWatch::watch_only(const std::vector<std::string>& paths) {
  for (auto& [wd, folder] : folders_) {
    folder.names.clear();
    folder.whole.clear();
  }
  paths_.clear();
  order_.clear();
  awaited_.clear();
  for (const std::string& path : paths) add(path);
}

void FileWatch::changed(const std::string& shown) {
  ++events_;
  if (changed_set_.insert(shown).second) changed_.push_back(shown);
}

bool FileWatch::poll() {
  alignas(inotify_event) char buffer[65536];
  bool folder_made = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) fail("cannot read the file notifications: " + system_reason());
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Too many at once to tell which: whatever it was, run again.
        changed("(too many changes at once to name them)");
        continue;
      }
      if (event->mask & IN_IGNORED) {
        folders_.erase(event->wd);
        continue;
      }
      const auto found = folders_.find(event->wd);
      if (found == folders_.end() || event->len == 0) continue;
      // A folder made may be where a file still to come will be.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) folder_made = true;
      const std::string name = event->name;
      Folder& folder = found->second;
      if (!folder.whole.empty()) {
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
          // A new folder below a watched one is watched too.
          std::set<std::pair<dev_t, ino_t>> seen;
          const std::string path = folder.path + "/" + name, shown = folder.whole + "/" + name;
          watch_whole(path, shown, seen);
        }
        changed(folder.whole + "/" + name);
      } else if (const auto named = folder.names.find(name); named != folder.names.end()) {
        changed(named->second);
      }
    }
  }
  if (folder_made && !awaited_.empty()) look_for_awaited();
  return !changed_.empty();
}

bool FileWatch::wait(SignalWatch& signals) {
  while (!poll()) {
    if (signals.stop_signal()) return false;
    signals.wait(-1, fd());
  }
  const auto limit = std::chrono::steady_clock::now() + SETTLE_LIMIT;
  for (;;) {
    const std::size_t before = events_;
    signals.wait(SETTLE_MS, fd());
    if (signals.stop_signal()) return false;
    poll();
    if (events_ == before || std::chrono::steady_clock::now() > limit) return true;
  }
}

std::vector<std::string> FileWatch::take() {
  std::vector<std::string> taken;
  taken.swap(changed_);
  changed_set_.clear();
  return taken;
}

}  // namespace meridex
