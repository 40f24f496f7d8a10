#include "render/plot.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "base/file.h"
#include "render/failure.h"
#include "render/local_pool.h"

namespace {

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t comma = line.find(',', at);
    out.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

// ARG1 table, ARG2 image, ARG3 the columns to plot, ARG4 frames, ARG5 title.
constexpr char SCRIPT[] = R"(set datafile separator ','
lines = words(ARG3)
height = 480 + 16 * (lines > 24 ? lines - 24 : 0)
if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {
  set terminal pngcairo size 960,height noenhanced
} else {
  set terminal png size 960,height noenhanced
}
set output ARG2
set title ARG5 noenhanced
set key outside right top noenhanced
set xlabel 'frame'
set grid
if (int(ARG4) <= 25) { set xtics 1 }
set xrange [0:(int(ARG4) > 1 ? int(ARG4) - 1 : 1)]
plot for [c in ARG3] ARG1 using 1:int(c) with linespoints pointtype 7 pointsize 0.5 \
  title columnheader(int(c))
)";

void write_whole(const std::string& path, const std::string& text) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || !fd.close())
    fail("cannot write " + path + ": " + system_reason());
}

}  // namespace

std::int64_t count_frames(const std::string& table) {
  std::ifstream in(table);
  if (!in) fail("meridex wrote no value table " + table + "; is it older than this meridex-render?");
  std::string line;
  std::getline(in, line);
  std::int64_t k = 0;
  while (std::getline(in, line)) {
    const std::string first = line.substr(0, line.find(','));
    if (first != std::to_string(k))
      fail("row " + std::to_string(k + 2) + " of " + table + " gives frame '" + first + "' where " +
           std::to_string(k) + " was expected");
    ++k;
  }
  if (in.bad()) fail("cannot read " + table + ": " + system_reason());
  return k;
}

void plot_values(RenderRun& run, const std::string& table) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> names = cells(line);
  std::vector<bool> taken(names.size(), false);
  while (std::getline(in, line)) {
    const std::vector<std::string> row = cells(line);
    for (std::size_t i = 1; i < row.size() && i < names.size(); ++i)
      if (!row[i].empty()) taken[i] = true;
  }
  // A symbol that no frame took has only empty cells: it gets no line, and
  // is named instead (gnuplot would only warn about it).
  std::string columns, unused;
  int plotted = 0;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (taken[i]) {
      columns += (plotted++ ? " " : "") + std::to_string(i + 1);
    } else {
      unused += (unused.empty() ? "" : " ") + names[i];
    }
  }
  if (plotted == 0) {
    say(run, table + " has no values to plot");
    return;
  }
  const std::string script = run.scratch->at("plot.gp"), image = run.scratch->at("plot.png"),
                    log = run.scratch->at("plot.log");
  write_whole(script, SCRIPT);
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  ChildSpec spec{{run.tools.gnuplot, "-c", script, "./" + table, image, columns,
                  std::to_string(run.frames.size()), run.base + ": values in each frame"},
                 {}, out.get(), out.get()};
  run.step = "plotting the values";
  const int status = run_to_end(run, spec);
  const std::string said = read_small_file(log);
  if (!said.empty()) std::fputs(said.c_str(), stderr);
  ImageSize size;
  std::string problem;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !check_png(image, size, problem))
    fail("gnuplot could not plot " + table + " (" + (problem.empty() ? describe_status(status) : problem) + ")");
  const std::string target = run.base + "_values.png";
  if (::rename(image.c_str(), target.c_str()) != 0) fail("cannot write " + target + ": " + system_reason());
  say(run, target + ": " + count_of(plotted, "value") + " plotted" +
               (unused.empty() ? "" : "; taken in no frame: " + unused));
}
