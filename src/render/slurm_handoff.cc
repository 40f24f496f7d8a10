#include "render/slurm_handoff.h"

#include <algorithm>

namespace meridex {

std::vector<std::string> slurm_nodes_up(const std::string& sinfo, const std::set<std::string>& excluded) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < sinfo.size();) {
    const std::size_t end = std::min(sinfo.find('\n', at), sinfo.size());
    const std::string line = sinfo.substr(at, end - at);
    at = end + 1;
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string::npos) continue;
    const std::string node = line.substr(0, blank);
    std::string state = line.substr(blank + 1);
    while (!state.empty() && (state.back() == ' ' || state.back() == '\r')) state.pop_back();
    // A flag ("idle*": not responding, "idle~": powered down) means the
    // node will not start a task soon.
    bool usable = false;
    for (const char* s : {"idle", "mix", "alloc", "comp", "plnd"}) usable = usable || state == s;
    if (usable && excluded.count(node) == 0 && std::find(out.begin(), out.end(), node) == out.end())
      out.push_back(node);
  }
  return out;
}

std::string slurm_exclude_option(const std::vector<std::string>& options, const std::set<std::string>& excluded) {
  // sbatch keeps the last --exclude it is given, so the user's own go
  // into ours, which comes after them.
  std::string list;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    std::string value;
    if (o.starts_with("--exclude=")) {
      value = o.substr(10);
    } else if ((o == "--exclude" || o == "-x") && i + 1 < options.size()) {
      value = options[++i];
    } else if (o.starts_with("-x")) {
      value = o.substr(2);
    } else {
      continue;
    }
    if (!value.empty()) list += (list.empty() ? "" : ",") + value;
  }
  if (excluded.empty()) return {};
  for (const std::string& node : excluded) list += (list.empty() ? "" : ",") + node;
  return "--exclude=" + list;
}

Handoff slurm_handoff(const std::vector<TaskAt>& tasks, const std::string& place) {
  Handoff out;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TaskAt& task = tasks[t];
    if (task.frames.empty()) continue;
    std::vector<std::int64_t>* to = nullptr;
    if (task.place == place) {
      to = &out.back;
    } else if (task.place.starts_with("slurm:")) {
      continue;
    } else {
      // Pending: Slurm might start it on the stalled node, which it may
      // still count as up.
      to = &out.requeue;
    }
    out.cancel.push_back(t);
    to->insert(to->end(), task.frames.begin(), task.frames.end());
  }
  return out;
}

}  // namespace meridex
