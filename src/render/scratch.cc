#include "render/scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "render/failure.h"

namespace meridex {

namespace {
constexpr char PREFIX[] = ".meridex-render.";
}

std::string scratch_name(long pid) { return PREFIX + std::to_string(pid); }

Scratch::Scratch() : name_(scratch_name(::getpid())) {
  remove_tree(name_);  // a folder of an earlier process with this id
  if (::mkdir(name_.c_str(), 0700) != 0) fail("cannot make the scratch folder " + name_ + ": " + system_reason());
}

Scratch::~Scratch() { remove_tree(name_); }

bool remove_tree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

std::vector<StaleScratch> find_stale_scratch() {
  std::vector<StaleScratch> stale;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(PREFIX)) continue;
    const std::string digits = name.substr(sizeof PREFIX - 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long pid = std::stol(digits);
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    StaleScratch s{name, {}, {}, {}};
    std::ifstream job(name + "/slurm-job");
    if (std::getline(job, s.slurm_job) && s.slurm_job.find_first_not_of("0123456789") != std::string::npos)
      s.slurm_job.clear();
    std::ifstream remote(name + "/remote");
    std::string line;
    if (std::getline(remote, line)) {
      for (std::size_t at = 0;;) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) break;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        s.ssh.push_back(line.substr(at, end - at));
        at = end;
      }
      while (std::getline(remote, line))
        if (!line.empty()) s.logins.push_back(line);
    }
    stale.push_back(std::move(s));
  }
  ::closedir(dir);
  return stale;
}

}  // namespace meridex
