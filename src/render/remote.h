#pragma once
// Rendering on other machines through GNU parallel over ssh: the frames'
// scenes, their includes and the -i files go at once into a folder named
// like the local scratch folder in the login's home; each frame is rendered
// there, and its image comes back on the job's standard output into the
// local scratch folder, where it is taken like a local one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/engine.h"
#include "render/round.h"

namespace meridex {

/// The engine of the machines of -S that answer: those that do not are
/// named and left out. Null, with every frame failed, when none answers.
std::unique_ptr<Engine> remote_engine(Round& round);

/// One frame's result as the job on another machine sent it back.
struct SentBack {
  std::int64_t k = 0;
  /// povray's exit status (253 and 255 moved to 254).
  int status = 0;
  /// The image when status is 0, else what povray said: a view into the
  /// output read, which is not copied.
  std::string_view bytes;
};

/// The results in a job's standard output, in order: each a line "fK.pov
/// STATUS BYTES" and that many bytes. A result cut short (the job ended
/// part-way) and anything after it, or after a line of another form, are
/// left out.
std::vector<SentBack> read_sent_back(std::string_view output);

/// What rsync gave as the reason of its first failure in said: the
/// system's words of its first "rsync: ... failed: REASON (ERRNO)" line,
/// else the rest of its first "rsync: " line; empty when it said nothing.
std::string transfer_reason(std::string_view said);

/// The command line that reaches a login: --ssh's words and the login
/// without parallel's job count ("4/host"), or a login in parallel's long
/// form ("ssh -p 2222 host") as it is; argv[0] is empty when not found.
std::vector<std::string> ssh_command(const std::vector<std::string>& ssh, std::string login);

/// Removes the folder name from the home of each login (not ":"), all
/// within one bound (1 s after a stop, else 10 s); returns the logins
/// where it may be left, each named with `then` (what becomes of it) after
/// the reason. controls[i], when given, are ssh's options that reach
/// login i through its master.
std::vector<std::string> remove_remote_scratch(RenderRun& run, const std::vector<std::string>& ssh,
                                               const std::vector<std::string>& logins, const std::string& name,
                                               const std::vector<std::vector<std::string>>& controls = {},
                                               const std::string& then = "");

}  // namespace meridex
