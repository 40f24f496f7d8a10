#include "render/fresh_scenes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "render/failure.h"
#include "render/files.h"
#include "render/hash.h"

namespace meridex {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The whole of a small file; false with errno when it cannot be read.
// One of meridex's streams, passed on a line at a time with the prefix
// taken out, so that no name is split between two reads.
struct Stream {
  Descriptor fd;
  std::FILE* to;
  std::string pending;
  /// Each line passed on is also kept here, when set.
  std::vector<std::string>* lines = nullptr;
};

void pass_on(Stream& stream, const std::string& prefix, const std::string& base, bool all) {
  const std::size_t newline = stream.pending.rfind('\n');
  const std::size_t end = all ? stream.pending.size() : newline == std::string::npos ? 0 : newline + 1;
  if (end == 0) return;
  std::string text;
  for (std::size_t at = 0; at < end;) {
    const std::size_t stop = std::min(stream.pending.find('\n', at), end - 1) + 1;
    const std::string_view line = std::string_view(stream.pending).substr(at, stop - at);
    at = stop;
    if (about_scratch_scene(line, prefix, base)) continue;
    const std::string passed = without_prefix(line, prefix);
    if (stream.lines != nullptr) stream.lines->push_back(passed.substr(0, passed.find_last_not_of('\n') + 1));
    text += passed;
  }
  stream.pending.erase(0, end);
  if (stream.to == stdout) std::fflush(stderr);
  if (std::fwrite(text.data(), 1, text.size(), stream.to) != text.size() || std::fflush(stream.to) != 0)
    fail(std::string("cannot write to standard ") + (stream.to == stdout ? "output" : "error") + ": " +
         system_reason());
}

std::string meridex_failed(const Round& run, int status) {
  return "meridex " + run.options.root + " failed (" + describe_status(status) +
         ", its report is above); nothing was rendered";
}

void remove_old_table(const std::string& table) {
  if (::unlink(table.c_str()) != 0 && errno != ENOENT) fail("cannot remove the old " + table + ": " + system_reason());
}

}  // namespace

std::string without_prefix(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = prefix.empty() ? std::string_view::npos : text.find(prefix, at);
    out.append(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) return out;
    at = found + prefix.size();
  }
}

bool about_scratch_scene(std::string_view line, std::string_view prefix, std::string_view base) {
  // meridex's warnings read "meridex: PLACE: warning: TEXT", or without
  // the place when the warning is about a file as a whole, which TEXT
  // then names first.
  constexpr std::string_view whole = "meridex: warning: ";
  if (!line.starts_with(whole)) return false;
  std::string_view subject = line.substr(whole.size());
  if (!subject.starts_with(prefix)) return false;
  subject.remove_prefix(prefix.size());
  if (!subject.starts_with(base) || subject.size() <= base.size() || subject[base.size()] != '_') return false;
  subject.remove_prefix(base.size() + 1);
  std::size_t digits = 0;
  while (digits < subject.size() && subject[digits] >= '0' && subject[digits] <= '9') ++digits;
  subject.remove_prefix(digits);
  return digits > 0 && (subject.starts_with(".pov ") || subject.starts_with(".pov:") || subject == ".pov" ||
                        subject.starts_with(".pov\n"));
}

std::string write_scenes(Round& run, const std::string& table) {
  ChildCall call;
  call.argv = {run.tools.meridex};
  if (run.options.quiet) call.argv.push_back("--quiet");
  run.step = "meridex ran";
  // Without its template or definitions meridex writes nothing and says
  // which file it missed: it runs on the root itself.
  if (!exists(run.base + ".pov") || !exists(run.base + ".var")) {
    remove_old_table(table);
    call.argv.insert(call.argv.end(), {"--values", table.starts_with('-') ? "./" + table : table, "--", run.base});
    const int status = run_to_end(run, call);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(meridex_failed(run, status));
    return "";
  }
  const std::string folder = run.scratch->at("scenes");
  if (::mkdir(folder.c_str(), 0700) != 0) fail("cannot make " + folder + ": " + system_reason());
  for (const char* ending : {".pov", ".var"}) {
    const std::string link = folder + "/" + run.base + ending;
    if (::symlink(("../../" + run.base + ending).c_str(), link.c_str()) != 0)
      fail("cannot make the link " + link + ": " + system_reason());
  }
  const std::string prefix = folder + "/";
  // The table too is written there (and the file meridex writes it to
  // aside), so that a stop leaves nothing of it in the root's folder.
  // The line map lets povray's errors name template lines.
  // The list of the files it read tells --watch what to watch.
  call.argv.insert(call.argv.end(), {"--values", prefix + table, "--line-map", run.scratch->at("line-map"), "--inputs",
                                     run.scratch->at("inputs"), "--", prefix + run.base});

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("cannot make a pipe: " + system_reason());
  Stream out{Descriptor(out_pipe[0]), stdout, {}};
  Descriptor out_end(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail("cannot make a pipe: " + system_reason());
  Stream err{Descriptor(err_pipe[0]), stderr, {}, &run.warnings};
  Descriptor err_end(err_pipe[1]);
  call.out = out_end.get();
  call.err = err_end.get();
  Child child(call);
  out_end.reset();
  err_end.reset();

  Stream* streams[] = {&out, &err};
  for (;;) {
    if (const int signal = run.signals->stop_signal()) {
      end_children(run, {&child});
      stop_run(run, signal);
    }
    pollfd fds[2];
    nfds_t count = 0;
    for (Stream* stream : streams)
      if (stream->fd) fds[count++] = pollfd{stream->fd.get(), POLLIN, 0};
    if (count == 0) {
      if (child.poll()) break;
      run.signals->wait(1000);
      continue;
    }
    // The stop signals are read from their own descriptor, so the wait is
    // short enough to see them.
    if (::poll(fds, count, 200) < 0 && errno != EINTR) fail("cannot wait for meridex: " + system_reason());
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Stream& stream = fds[i].fd == out.fd.get() ? out : err;
      char buffer[65536];
      const ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) fail("cannot read meridex's output: " + system_reason());
      if (n == 0) {
        pass_on(stream, prefix, run.base, true);
        stream.fd.reset();
      } else {
        stream.pending.append(buffer, static_cast<std::size_t>(n));
        pass_on(stream, prefix, run.base, false);
      }
    }
  }
  const int status = child.status();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The table of an earlier run would not be this run's.
    remove_old_table(table);
    fail(meridex_failed(run, status));
  }
  // A table that did not change keeps its file and its mtime; a link is
  // replaced, never kept as the run's output.
  std::string fresh_table, old_table;
  if (!read_file(prefix + table, fresh_table)) fail("cannot read " + prefix + table + ": " + system_reason());
  if (read_file(table, old_table, false) && old_table == fresh_table) {
    if (::unlink((prefix + table).c_str()) != 0) fail("cannot remove " + prefix + table + ": " + system_reason());
  } else if (::rename((prefix + table).c_str(), table.c_str()) != 0) {
    fail("cannot write " + table + ": " + system_reason());
  }
  std::string problem;
  if (!run.line_map.read(run.scratch->at("line-map"), problem)) fail(problem);
  std::string inputs;
  if (!read_file(run.scratch->at("inputs"), inputs)) fail("cannot read meridex's list of its inputs: " + system_reason());
  for (std::size_t at = 0; at < inputs.size();) {
    const std::size_t end = std::min(inputs.find('\n', at), inputs.size());
    const std::string name = inputs.substr(at, end - at);
    at = end + 1;
    // The template and definitions are named through their links here.
    if (!name.empty() && !name.starts_with(prefix)) run.inputs.push_back(name);
  }
  return folder;
}

void place_scenes(Round& run, const std::string& folder) {
  const auto n = static_cast<std::int64_t>(run.frames.size());
  if (folder.empty()) return;
  run.step = "placing the scene files";
  Sha256 sha;
  std::string fresh_bytes;
  std::string old_bytes;
  for (std::int64_t k = 0; k < n; ++k) {
    if (k % 256 == 0) check_stop(run);
    const std::string scene = frame_file(run, k, ".pov");
    const std::string fresh = folder + "/" + scene;
    if (!read_file(fresh, fresh_bytes))
      fail("meridex reported frame " + std::to_string(k) + " but there is no " + scene + " (" + system_reason() + ")");
    sha.add(fresh_bytes);
    run.frames[static_cast<std::size_t>(k)].scene_hash = sha.hex();
    // Kept only as a file of its own: a link is replaced.
    if (read_file(scene, old_bytes, false) && old_bytes == fresh_bytes) {
      if (::unlink(fresh.c_str()) != 0) fail("cannot remove " + fresh + ": " + system_reason());
    } else if (::rename(fresh.c_str(), scene.c_str()) != 0) {
      fail("cannot write " + scene + ": " + system_reason());
    }
  }
  run.step.clear();
  // --clean removes them once the record is read.
  if (run.options.quiet || run.options.clean) return;
  // meridex looked for these in the scratch folder, where there are none.
  std::int64_t last = n;
  while (exists(frame_file(run, last, ".pov"))) ++last;
  if (last == n) return;
  const std::string first = frame_file(run, n, ".pov");
  const std::string left = last - n == 1 ? first : first + " to " + frame_file(run, last - 1, ".pov");
  const std::string line = "meridex: warning: " + left + (last - n == 1 ? " is" : " are") +
                           " left over from an earlier run with more frames: this run wrote " +
                           frame_file(run, 0, ".pov") + (n > 1 ? " to " + frame_file(run, n - 1, ".pov") : "") +
                           " and did not touch " + (last - n == 1 ? "it" : "them") + "\n";
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
}

}  // namespace meridex
