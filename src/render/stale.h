#pragma once
// Stale scratch folders: those left by a run that was killed. Such a folder
// came from the folder the user renders in, which any archive or clone may
// fill, so nothing read from it is trusted: it is removed only when its
// owner note proves its run gone (owner_gone), a machine it names is
// reached only by a plain login and with this run's own ssh command, and a
// Slurm job it names is cancelled only when the queue shows it is this
// user's job working in that very folder.

#include <string>
#include <vector>

#include "render/run_state.h"

namespace meridex {

/// A login fit to clean up on: "host", "user@host" or "N/user@host", of
/// letters, digits and . _ - @ + only, not starting with '-'.
bool plain_login(const std::string& login);

/// The plain logins of a stale folder's file "remote" (its first line, the
/// ssh command of the run that wrote it, is not used); the other lines are
/// counted in skipped.
std::vector<std::string> stale_logins(const std::string& text, std::size_t& skipped);

/// Whether squeue's lines "UID|WORKDIR" (its -o '%U|%Z') show a job with
/// tasks, every one of them of user uid working in folder.
bool job_of(const std::string& squeue_lines, unsigned uid, const std::string& folder);

/// Removes the stale scratch folders in the current folder, with what they
/// left on other machines and their Slurm job, as trust allows; names a
/// folder that says nothing of its owner, and leaves it.
void remove_stale(RenderRun& run);

}  // namespace meridex
