#pragma once
// Rendering on a Slurm cluster: the frames to render become job arrays (as
// many as the cluster's MaxArraySize asks for) whose tasks run in the
// scratch folder, which is inside the scene folder and so seen by the nodes
// under the same path. Each task renders one frame, or a chunk of short
// ones, to temporary images and notes how each went as it ends; the images
// are taken here like local ones. The jobs' ids are noted in the scratch
// folder so that the run after a SIGKILL of this one can cancel them.

#include <memory>
#include <string>
#include <vector>

#include "render/engine.h"
#include "render/run_state.h"

namespace meridex {

struct Round;

/// The engine of a Slurm cluster: the frames go as one job array, which a
/// stop or a failure on the way cancels.
std::unique_ptr<Engine> slurm_engine(Round& round);

/// The frames of each array task, in the order given, the tasks' sizes a
/// frame apart at most: one frame a task when a frame's expected seconds
/// are unknown (see slurm_times_known); with `slots` (0: unknown, taken as
/// 1) and a slot's share of the seconds at most 20 s, one task a slot;
/// else as many frames as make a task of about 20 s, but no more than
/// leave two tasks for each slot.
std::vector<std::vector<std::int64_t>> slurm_chunks(const std::vector<std::int64_t>& frames,
                                                   const std::vector<double>& expected, std::size_t slots);

/// Whether expected holds a time above 0 for every one of frames.
bool slurm_times_known(const std::vector<std::int64_t>& frames, const std::vector<double>& expected);

/// What scontrol says about one record of a job: a task, or the tasks of
/// an array that have not started, which share one record.
struct SlurmTask {
  /// ArrayTaskId as scontrol prints it: "3", or "4-9" while pending.
  std::string task;
  std::string state, reason, exit_code, node, partition;
};

/// The records of `scontrol -o show job`: one a line, "Key=Value" words.
std::vector<SlurmTask> parse_slurm_jobs(const std::string& text);

/// Whether a JobState is final: the task will not run (again).
bool slurm_state_final(const std::string& state);

/// Cancels a job left by a run that was killed, and waits a bounded time
/// for its tasks to end; what cannot be done is named.
void cancel_stale_slurm_job(RenderRun& run, const std::string& job);

}  // namespace meridex
