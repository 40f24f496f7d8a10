#include "render/run_state.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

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

std::string output_path(const RenderRun& run, const std::string& ending) {
  return (run.images.empty() ? run.base : run.images + "/" + run.base) + ending;
}

unsigned slots_for(const std::string& jobs, unsigned cores) {
  if (jobs.empty()) return std::max(1U, cores);
  // More than 4096 at once is never meant: a longer number is as many.
  const std::string_view digits = std::string_view(jobs).substr(0, jobs.find('%'));
  long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range || number > 409600) number = 409600;
  if (error == std::errc::invalid_argument || end != digits.data() + digits.size() || number < 1) number = 1;
  if (jobs.ends_with('%')) number = std::max(1L, static_cast<long>(cores) * number / 100);
  return static_cast<unsigned>(std::min(number, 4096L));
}

unsigned local_slots(const RenderOptions& options) {
  cpu_set_t set;
  long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
  return slots_for(options.jobs, static_cast<unsigned>(std::max(1L, cores)));
}

}  // namespace meridex
