#include "render/scratch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>

#include "render/failure.h"
#include "render/files.h"

namespace meridex {

namespace {

constexpr char PREFIX[] = ".meridex-render.";
constexpr char OWNER[] = "owner";

std::string first_word(const std::string& text) {
  const std::size_t end = text.find_first_of(" \n");
  return text.substr(0, end);
}

// The start time of a process, field 22 of its stat line (the name, field
// 2, may hold blanks and parentheses: the fields are counted after its
// last ')').
std::string start_time(long pid) {
  const std::string stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::size_t at = close + 1;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return {};
  }
  return first_word(stat.substr(at + 1));
}

// A word fit for the note: printable, no blank, not empty.
bool plain_word(const std::string& word) {
  if (word.empty() || word.size() > 200) return false;
  for (const char c : word)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

std::string scratch_name(long pid) { return PREFIX + std::to_string(pid); }

bool owner_here(long pid, ScratchOwner& owner) {
  owner.machine = first_word(read_small_file("/etc/machine-id"));
  if (owner.machine.empty()) owner.machine = "-";  // the boot id alone tells machines apart
  owner.boot = first_word(read_small_file("/proc/sys/kernel/random/boot_id"));
  char space[64];
  const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
  owner.pid_space = n > 0 ? std::string(space, static_cast<std::size_t>(n)) : "";
  owner.pid = pid;
  owner.start = start_time(pid);
  // A /proc of another pid namespace would show other processes.
  char self[32];
  const ssize_t m = ::readlink("/proc/self", self, sizeof self - 1);
  const bool own_proc = m > 0 && std::string(self, static_cast<std::size_t>(m)) == std::to_string(::getpid());
  return own_proc && !owner.boot.empty() && !owner.pid_space.empty() && !owner.start.empty();
}

std::string format_owner(const ScratchOwner& o) {
  return o.machine + " " + o.boot + " " + o.pid_space + " " + std::to_string(o.pid) + " " + o.start + "\n";
}

bool parse_owner(const std::string& text, ScratchOwner& o) {
  std::vector<std::string> words;
  std::size_t at = 0;
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return false;
  while (at < end) {
    const std::size_t space = std::min(text.find(' ', at), end);
    words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  if (words.size() != 5) return false;
  for (const std::string& word : words)
    if (!plain_word(word)) return false;
  const std::string& pid = words[3];
  if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  o = ScratchOwner{words[0], words[1], words[2], std::stol(pid), words[4]};
  return o.pid > 0;
}

bool owner_gone(const ScratchOwner& owner) {
  ScratchOwner here;
  owner_here(::getpid(), here);
  if (here.boot.empty() || here.pid_space.empty() || owner.machine != here.machine || owner.boot != here.boot ||
      owner.pid_space != here.pid_space)
    return false;
  // Gone, or its pid now names a later process.
  const std::string start = start_time(owner.pid);
  return start.empty() ? ::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH : start != owner.start;
}

Scratch::Scratch() : name_(scratch_name(::getpid())) {
  ScratchOwner me;
  if (!owner_here(::getpid(), me)) fail("cannot tell this process's identity for " + name_ + " (is /proc mounted?)");
  // A folder of an earlier process with this id: gone if it was of this
  // machine, boot and namespace (this process has the pid now); anything
  // else may be a live run elsewhere and is not touched.
  struct stat info {};
  if (::lstat(name_.c_str(), &info) == 0) {
    ScratchOwner old;
    if (!parse_owner(read_note(at(OWNER)), old) || old.machine != me.machine || old.boot != me.boot ||
        old.pid_space != me.pid_space)
      fail("cannot make the scratch folder " + name_ +
           ": there is one of that name, perhaps of a run on another machine; remove it once no run uses it");
    remove_tree(name_);
  }
  if (::mkdir(name_.c_str(), 0700) != 0) fail("cannot make the scratch folder " + name_ + ": " + system_reason());
  try {
    write_whole(at(OWNER), format_owner(me));
  } catch (...) {
    remove_tree(name_);
    throw;
  }
}

Scratch::~Scratch() {
  if (!kept_) remove_tree(name_);
}

void Scratch::keep_notes(const std::vector<std::string>& notes) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(name_, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string part = it->path().filename().string();
    if (std::find(notes.begin(), notes.end(), part) == notes.end()) remove_tree(it->path().string());
  }
  kept_ = true;
}

bool remove_tree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

std::vector<FoundScratch> find_scratch() {
  std::vector<FoundScratch> found;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(PREFIX)) continue;
    const std::string digits = name.substr(sizeof PREFIX - 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        name == scratch_name(::getpid()))
      continue;
    FoundScratch s{name, false, {}};
    struct stat info {};
    // Only a real folder: a link would lead the cleanup elsewhere.
    if (::lstat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    s.owned = parse_owner(read_note(name + "/" + OWNER), s.owner);
    found.push_back(std::move(s));
  }
  ::closedir(dir);
  return found;
}

}  // namespace meridex
