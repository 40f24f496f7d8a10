#pragma once
// For tests that run the meridex binary: a scratch directory, a run with
// captured standard output, and whole-file reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace meridex {

namespace fs = std::filesystem;

/// Seconds a single run may take before it is killed; a run that hangs is
/// a failure, not a stuck test suite.
inline constexpr unsigned RUN_TIMEOUT_SECONDS = 60;

/// Reads a whole file as bytes.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What a run of the binary gave.
struct RunResult {
  bool exited = false;  // false: ended by a signal
  int status = -1;      // exit status, or the signal number
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
  long peak_kb = 0;     // the most memory the run held at once (resident)
};

/// What a run sees besides its arguments.
struct RunSetting {
  /// Standard input: these bytes through a pipe, or /dev/null when unset.
  std::optional<std::string> input;
  /// Standard output to this file instead of being captured; appended to
  /// with append_output, else emptied first.
  std::string output_file;
  bool append_output = false;
  /// Called with the run's process once it started, before its output is
  /// read: for a test that acts on the run midway.
  std::function<void(pid_t)> while_running;
  /// The largest file the run may write, in bytes (RLIMIT_FSIZE, with
  /// SIGXFSZ ignored so that a write fails instead); -1: no limit.
  long file_size_limit = -1;
};

/// Runs the binary in `dir` with exactly `args` (no shell), standard input
/// from /dev/null unless setting says otherwise.
inline RunResult run_binary(const fs::path& dir, const std::vector<std::string>& args,
                            const RunSetting& setting = {}) {
  RunResult result;
  std::string binary = MERIDEX_BINARY;
  std::vector<char*> argv;
  argv.push_back(binary.data());
  std::vector<std::string> owned = args;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string work = dir.string();

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return result;
  }
  int null_fd = open("/dev/null", O_RDONLY);
  int input_fds[2] = {-1, -1};
  if (setting.input && pipe(input_fds) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return result;
  }
  const int output_fd =
      setting.output_file.empty()
          ? -1
          : open(setting.output_file.c_str(),
                 O_WRONLY | O_CREAT | (setting.append_output ? O_APPEND : O_TRUNC), 0666);
  // Standard error goes to a file, read after the run: two pipes read one
  // after the other could block each other.
  std::FILE* err_file = std::tmpfile();
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(work.c_str()) != 0) _exit(126);
    dup2(output_fd >= 0 ? output_fd : pipe_fds[1], STDOUT_FILENO);
    if (setting.input)
      dup2(input_fds[0], STDIN_FILENO);
    else if (null_fd >= 0)
      dup2(null_fd, STDIN_FILENO);
    if (setting.input) {
      close(input_fds[0]);
      close(input_fds[1]);
    }
    if (setting.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setting.file_size_limit), static_cast<rlim_t>(setting.file_size_limit)};
      signal(SIGXFSZ, SIG_IGN);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (err_file) dup2(fileno(err_file), STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    alarm(RUN_TIMEOUT_SECONDS);  // survives exec; SIGALRM ends a hung run
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (null_fd >= 0) close(null_fd);
  if (output_fd >= 0) close(output_fd);
  if (setting.input) {
    // Small inputs only: they must fit in the pipe before the run reads.
    close(input_fds[0]);
    const std::string& bytes = *setting.input;
    if (write(input_fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "cannot give the run its input";
    close(input_fds[1]);
  }
  if (setting.while_running) setting.while_running(pid);
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  rusage usage{};
  while (wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_kb = usage.ru_maxrss;
  if (err_file) {
    std::rewind(err_file);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, err_file)) > 0) result.err.append(chunk, n);
    std::fclose(err_file);
  }
  if (WIFEXITED(wait_status)) {
    result.exited = true;
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = WTERMSIG(wait_status);
  }
  return result;
}

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the guard goes.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "meridex_e2e_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace meridex
