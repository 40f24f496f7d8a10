#pragma once
// What a stalled Slurm node does to a run: its tasks are cancelled and its
// frames go to the partition's other nodes, submitted again with the node
// excluded, as long as sinfo shows another node that takes tasks.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace meridex {

/// The nodes of `sinfo -h -N -o "%N %t"` that take tasks now and are not
/// excluded: in a state that runs jobs (idle, mix, alloc, comp, plnd) with
/// no flag after it (not responding, powered down, ...); each once.
std::vector<std::string> slurm_nodes_up(const std::string& sinfo, const std::set<std::string>& excluded);

/// sbatch's "--exclude=..." for the nodes left out: the user's own
/// --exclude or -x among `options` joined with `excluded`; empty with none.
std::string slurm_exclude_option(const std::vector<std::string>& options, const std::set<std::string>& excluded);

/// An array task still under way: where its frames are ("slurm:NODE", the
/// Slurm queue, or empty while Slurm has not said), and those not taken.
struct TaskAt {
  std::string place;
  std::vector<std::int64_t> frames;
};

/// What a stall at `place` (a "slurm:NODE") ends: the tasks at it and those
/// not yet running are cancelled (by index); the frames at it go back to
/// the loop, to be named, and the pending ones are submitted again as they
/// are; tasks running on other nodes go on.
struct Handoff {
  std::vector<std::size_t> cancel;
  std::vector<std::int64_t> back, requeue;
};
Handoff slurm_handoff(const std::vector<TaskAt>& tasks, const std::string& place);

}  // namespace meridex
