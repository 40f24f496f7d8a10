/*
 * Finds the programs a run needs before it starts. find_program searches PATH in the way execvp
 * does and returns absolute paths. find_tools asks for each program the options call for, and it
 * runs parallel and the ImageMagick tools with a version flag through output_of to check that they
 * are the expected programs. It collects every missing program into one failure message. output_of
 * runs the child with its output in an anonymous memory file and watches the run's signals while
 * it waits.
 */
#include "render/tools.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/file.h"
#include "render/child.h"
#include "render/failure.h"
#include "render/signals.h"

namespace meridex {

namespace {

// Only a regular file with execute permission counts; a folder with x bits set does not.
bool executable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  // A relative path is joined to the current folder, so it stays right if the folder changes
  // later; a current folder longer than the buffer makes getcwd fail, and the run fails with it.
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) fail("cannot tell the current folder: " + system_reason());
  return std::string(here) + "/" + path;
}

// The first lines a program prints for a flag, or empty when it fails or
// gives no answer within 10 s; a stop on the way stops the run.
std::string output_of(const std::string& program, const char* flag, SignalWatch& signals) {
  // Both stdout and stderr go to one memory file; the child's writes move the shared offset, so
  // the text is read back with pread from offset 0.
  Descriptor fd(::memfd_create("version", MFD_CLOEXEC));
  if (!fd) return {};
  Child child(ChildCall{{program, flag}, {}, fd.get(), fd.get()});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!child.poll()) {
    if (const int signal = signals.stop_signal())
      throw RenderFailure{128 + signal, std::string("stopped by ") + signal_name(signal) + " while asking " + program +
                                            " " + flag + "; nothing was done"};
    // A program still silent after 10 s gives empty, which fails the callers' prefix or substring
    // checks, so that tool is reported as missing.
    if (std::chrono::steady_clock::now() > limit) return {};
    signals.wait(20);
  }
  char buffer[4096];
  const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  // Only the first 4096 bytes are read, which is enough for the version checks here.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Splits at spaces and tabs only, and a run of blanks gives no empty word: " ssh  -p 22" gives
// {"ssh", "-p", "22"}. Quotes are not honoured.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string::npos) return out;
    // For the last word find_first_of gives npos, and min brings end back to the text's end.
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end;
  }
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return executable(name) ? absolute(name) : std::string();
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // The bound at <= size visits the empty entry after a final ':', and an empty entry means the
  // current folder: "/bin::/usr/bin" tries /bin, . and /usr/bin.
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
    const std::string candidate = dir + "/" + name;
    if (executable(candidate)) return absolute(candidate);
    at = end + 1;
  }
  return {};
}

Tools find_tools(const RenderOptions& options, SignalWatch& signals) {
  Tools tools;
  std::string missing;
  // Fills slot, or when nothing is found adds the name and its package to missing.
  auto need = [&](std::string& slot, const std::string& name, const std::string& package) {
    slot = find_program(name);
    if (slot.empty()) missing += " " + name + " (Debian package " + package + "),";
  };
  // The meridex installed beside this program comes first, so that a build
  // tree or a prefix works as a whole without touching PATH.
  char self[4096];
  // readlink does not end the path with a NUL, so the path is taken by its length n.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<std::size_t>(n));
    // Keeps everything up to and including the last '/', then adds meridex: /opt/m/bin/prog gives
    // /opt/m/bin/meridex.
    beside = beside.substr(0, beside.rfind('/') + 1) + "meridex";
    if (executable(beside)) tools.meridex = beside;
  }
  if (tools.meridex.empty()) tools.meridex = find_program("meridex");
  if (tools.meridex.empty()) missing += " meridex (build it, or install the meridex package),";
  // With --slurm, povray runs on the cluster's nodes only; the preview is
  // rendered here all the same.
  if (!options.slurm || options.preview) need(tools.povray, "povray", "povray");
  if (options.slurm) {
    need(tools.sbatch, "sbatch", "slurm-client");
    need(tools.scontrol, "scontrol", "slurm-client");
    need(tools.scancel, "scancel", "slurm-client");
    need(tools.sinfo, "sinfo", "slurm-client");
  }
  const bool remote = uses_other_machines(options);
  if (remote) {
    need(tools.parallel, "parallel", "parallel");
    // A program named parallel that does not print GNU parallel's banner is reported like a
    // missing one.
    if (!tools.parallel.empty() && !output_of(tools.parallel, "--version", signals).starts_with("GNU parallel"))
      missing += " GNU parallel (Debian package parallel; the parallel on PATH is another program),";
    std::string unused;
    // With --ssh its own command is used and ssh itself is not required; without it, ssh must be
    // found, although tools.ssh keeps the bare word "ssh".
    if (options.ssh.empty()) need(unused, "ssh", "openssh-client");
    need(tools.rsync, "rsync", "rsync");
    tools.ssh = options.ssh.empty() ? std::vector<std::string>{"ssh"} : words(options.ssh);
  }
  // What the --no- options spare.
  const std::size_t required = missing.size();
  if (options.video || options.lossless) need(tools.ffmpeg, "ffmpeg", "ffmpeg");
  // Other programs go by these names too.
  auto need_imagemagick = [&](std::string& slot, const std::string& name) {
    slot = find_program(name);
    // A program that is found but is not ImageMagick is reported the same way as a missing one.
    if (slot.empty() || output_of(slot, "-version", signals).find("ImageMagick") == std::string::npos)
      missing += " ImageMagick's " + name + " (Debian package imagemagick),";
  };
  // The preview's GIF is made with convert too.
  if (options.gif || options.preview) need_imagemagick(tools.convert, "convert");
  if (options.sheet) need_imagemagick(tools.montage, "montage");
  if (options.plot) need(tools.gnuplot, "gnuplot", "gnuplot-nox");
  if (!missing.empty()) {
    // Drops the comma after the last name.
    missing.pop_back();
    // If only ffmpeg is missing, required is 0 and the message grows past it, so the --no- options
    // are offered.
    const bool optional = missing.size() > required;
    fail("missing:" + missing + ". Install them (e.g. apt-get install the packages named)" +
         (optional ? " or leave out what needs them (--no-video, --no-gif, --no-plot, --no-sheet)." : "."));
  }
  return tools;
}

}  // namespace meridex
