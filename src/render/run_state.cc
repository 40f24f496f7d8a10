#include "render/run_state.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace meridex {

void set_povray_options(RenderRun& run) {
  run.povray_options = {"-D", "+WT1", "+W320", "+H240"};
  run.povray_options.insert(run.povray_options.end(), run.options.povray.begin(), run.options.povray.end());
  // The size povray reads: the last +W/-W and +H/-H win. An ini file may
  // set it too: then it is not known, and only the frames' agreement is
  // checked.
  for (const std::string& option : run.povray_options) {
    if (option.size() > 2 && (option[0] == '+' || option[0] == '-') &&
        (option[1] == 'W' || option[1] == 'w' || option[1] == 'H' || option[1] == 'h')) {
      const std::string digits = option.substr(2);
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
      ((option[1] == 'W' || option[1] == 'w') ? run.wanted.width : run.wanted.height) =
          static_cast<std::uint32_t>(std::stoul(digits));
    } else if (option.find('=') != std::string::npos || option.ends_with(".ini") || option.ends_with(".INI")) {
      run.size_known = false;
    }
  }
}

unsigned local_slots(const RenderOptions& options) {
  cpu_set_t set;
  long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 1) cores = 1;
  if (options.jobs.empty()) return static_cast<unsigned>(cores);
  const long number = std::stol(options.jobs.substr(0, std::min<std::size_t>(options.jobs.size(), 9)));
  if (options.jobs.ends_with('%')) return static_cast<unsigned>(std::max(1L, cores * number / 100));
  return static_cast<unsigned>(std::min(number, 4096L));
}

}  // namespace meridex
