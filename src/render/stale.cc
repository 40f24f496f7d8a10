/*
 * Cleans up after runs that were killed. For each scratch folder whose owning run is gone, it
 * cancels the Slurm jobs noted there if squeue shows them as this user's jobs from that folder. It
 * then removes the folder's remote copies on the logins noted there, and finally removes the
 * folder itself unless something remote may still be left. queue_of and job_of decide whose a job
 * is, cancel_if_own acts on that answer, and plain_login with stale_logins filter the logins read
 * from the folder before they reach remove_remote_scratch.
 */
#include "render/stale.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/remote.h"
#include "render/round.h"
#include "render/slurm.h"
#include "render/tools.h"

namespace meridex {

namespace {

// What squeue says of a job, within 10 s; empty with the problem when it
// cannot tell.
std::string queue_of(RenderRun& run, const std::string& squeue, const std::string& job, std::string& problem) {
  Descriptor said(::memfd_create("squeue", MFD_CLOEXEC));
  if (!said) fail("cannot run squeue: " + system_reason());
  // Output and errors both go to the memfd, and the format prints each record as uid|workdir,
  // which is the shape job_of compares against.
  Child child(ChildCall{{squeue, "-h", "-j", job, "-o", "%U|%Z"}, {}, said.get(), said.get()});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!child.poll()) {
    // A stop before any round: nothing of this run is rendered yet.
    if (run.signals->stop_signal() != 0) {
      Round nothing_yet(run);
      check_stop(nothing_yet);
    }
    // An empty answer with a problem set makes cancel_if_own leave the job alone and complain,
    // rather than cancel it.
    if (std::chrono::steady_clock::now() > limit) {
      problem = "squeue gave no answer in 10 s";
      return {};
    }
    run.signals->wait(50);
  }
  // Opening the memfd through its /proc path gives a fresh offset at the start, so the child's
  // output is read from its beginning.
  const std::string text = read_small_file("/proc/self/fd/" + std::to_string(said.get()));
  // A nonzero status discards the text, so an error message is never taken for a job line.
  if (child.status() != 0) problem = "squeue " + describe_status(child.status());
  return child.status() == 0 ? text : std::string();
}

void cancel_if_own(RenderRun& run, const std::string& name, const std::string& job) {
  char here[4096];
  // The expected work folder is the current folder joined with name: /home/u/scene and x give
  // /home/u/scene/x.
  if (::getcwd(here, sizeof here) == nullptr) fail("cannot tell the scene folder: " + system_reason());
  const std::string squeue = find_program("squeue");
  std::string problem = squeue.empty() ? "there is no squeue here" : "";
  const std::string lines = squeue.empty() ? "" : queue_of(run, squeue, job, problem);
  // A job squeue no longer lists gives no lines, which job_of counts as not ours; a finished job
  // is then neither cancelled nor complained of when squeue itself worked.
  if (job_of(lines, ::getuid(), std::string(here) + "/" + name)) {
    cancel_stale_slurm_job(run, job);
  } else if (!problem.empty()) {
    complain("left Slurm job " + job + " of " + name + " alone: cannot tell whose it is (" + problem + ")");
  }
  // Otherwise over, or not this user's job of that folder: not to be touched.
}

}  // namespace

bool plain_login(const std::string& login) {
  std::string rest = login;
  // "4/host": parallel's count of jobs.
  if (const auto slash = rest.find('/'); slash != std::string::npos && slash > 0 &&
                                         rest.find_first_not_of("0123456789") == slash)
    rest.erase(0, slash + 1);
  // A leading dash is refused so the login cannot be taken as an option by the program it is
  // passed to.
  if (rest.empty() || rest.size() > 255 || rest[0] == '-') return false;
  for (const char c : rest)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("._-@+").find(c) == std::string_view::npos)
      return false;
  return true;
}

std::vector<std::string> stale_logins(const std::string& text, std::size_t& skipped) {
  std::vector<std::string> logins;
  skipped = 0;
  // The note's first line is skipped; a note without any newline yields no logins.
  const std::size_t first = text.find('\n');
  for (std::size_t at = first == std::string::npos ? text.size() : first + 1; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line == ":") continue;
    // The line is kept whole, count prefix included; plain_login only vets it.
    if (plain_login(line))
      logins.push_back(line);
    else
      ++skipped;
  }
  return logins;
}

bool job_of(const std::string& squeue_lines, unsigned uid, const std::string& folder) {
  const std::string wanted = std::to_string(uid) + "|" + folder;
  bool any = false;
  for (std::size_t at = 0; at < squeue_lines.size();) {
    const std::size_t end = std::min(squeue_lines.find('\n', at), squeue_lines.size());
    // Every line must be exactly uid|folder: one from another user or folder, or an empty line
    // inside, refuses the whole answer, and an empty answer is false too.
    if (squeue_lines.compare(at, end - at, wanted) != 0) return false;
    any = true;
    at = end + 1;
  }
  return any;
}

void remove_stale(RenderRun& run) {
  // This run's own ssh command, never one read from a folder.
  std::vector<std::string> ssh = run.tools.ssh;
  for (std::size_t at = 0; ssh.empty() && at < run.options.ssh.size();) {
    at = run.options.ssh.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const std::size_t end = std::min(run.options.ssh.find(' ', at), run.options.ssh.size());
    ssh.push_back(run.options.ssh.substr(at, end - at));
    at = end;
  }
  for (const FoundScratch& found : find_scratch()) {
    if (!found.owned) {
      complain("left " + found.name + " alone: it does not name the run that made it (an older meridex-render's, "
               "or one starting now, perhaps on another machine); remove it once no run uses it");
      continue;
    }
    // A run still alive keeps its folder and its jobs.
    if (!owner_gone(found.owner)) continue;
    // One job a line: an animation longer than the cluster's largest
    // array has several.
    const std::string jobs = read_note(found.name + "/slurm-job");
    for (std::size_t at = 0; at < jobs.size();) {
      const std::size_t nl = std::min(jobs.find('\n', at), jobs.size());
      const std::string job = jobs.substr(at, nl - at);
      at = nl + 1;
      // Only ids of 1 to 18 digits are used; any other line is skipped without a word.
      if (!job.empty() && job.size() <= 18 && job.find_first_not_of("0123456789") == std::string::npos)
        cancel_if_own(run, found.name, job);
    }
    std::size_t skipped = 0;
    const std::vector<std::string> logins = stale_logins(read_note(found.name + "/remote"), skipped);
    if (skipped > 0)
      complain("did not clean up after " + found.name + " on " + std::to_string(skipped) + " machine" +
               (skipped == 1 ? "" : "s") + " whose login is not a plain one (user@host)");
    // Kept while something may be left there: it alone names it.
    if (!logins.empty() &&
        !remove_remote_scratch(run, ssh, logins, found.name, {}, "; the next meridex-render here tries again").empty())
      continue;
    // Reached with no logins, or once the remote copies were all removed.
    if (!remove_tree(found.name)) complain("cannot remove " + found.name + ", left by a run that was killed");
  }
}

}  // namespace meridex
