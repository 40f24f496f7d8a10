#include "render/plot.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"
#include "render/hash.h"
#include "render/made.h"

namespace meridex {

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

// ARG1 table, ARG2 image, ARG3 the columns to plot, ARG4 their names, ARG5
// frames, ARG6 title (its lines list the constants). One panel per column,
// stacked or in a grid, all on the same frame axis.
constexpr char SCRIPT[] = R"(set datafile separator ','
panels = words(ARG3)
columns = panels <= 8 ? 1 : (panels <= 24 ? 2 : 3)
rows = (panels + columns - 1) / columns
title_lines = 1
do for [i = 1:strlen(ARG6)] { if (ARG6[i:i] eq "\n") { title_lines = title_lines + 1 } }
width = columns == 1 ? 960 : 640 * columns
height = 40 + 18 * title_lines + 170 * rows
if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {
  set terminal pngcairo size width,height noenhanced
} else {
  set terminal png size width,height noenhanced
}
set output ARG2
set grid
set key off
last = int(ARG5) > 1 ? int(ARG5) - 1 : 1
set xrange [0:last]
if (int(ARG5) <= 25) { set xtics 1 }
set offsets 0, 0, graph 0.1, graph 0.1
# Margins and gaps in pixels, so that the frame axis of each column lies
# where plot_frame_axes says (the job page marks a frame on it).
set multiplot layout rows,columns columnsfirst title ARG6 noenhanced \
  margins 100.0 / width, 1 - 20.0 / width, 50.0 / height, 1 - (24.0 + 18 * title_lines) / height \
  spacing 100.0 / width, 16.0 / height
do for [i = 1:panels] {
  # Only the bottom panel of each column carries the frame axis's labels.
  if (i % rows == 0 || i == panels) {
    set format x '%g'
    set xlabel 'frame' offset 0, 0.5
  } else {
    set format x ''
    unset xlabel
  }
  set ylabel word(ARG4, i) noenhanced
  plot ARG1 using 1:int(word(ARG3, i)) with linespoints pointtype 7 pointsize 0.6
}
unset multiplot
)";

// 12.000000 as 12, 0.500000 as 0.5: the table's fixed decimals are noise
// in a list.
std::string short_number(std::string value) {
  if (value.find('.') == std::string::npos || value.find_first_of("eE") != std::string::npos) return value;
  value.erase(value.find_last_not_of('0') + 1);
  if (value.ends_with('.')) value.pop_back();
  return value;
}

}  // namespace

std::vector<std::pair<double, double>> plot_frame_axes(int panels) {
  // As SCRIPT lays the panels out.
  const int columns = panels <= 8 ? 1 : panels <= 24 ? 2 : 3;
  const double width = columns == 1 ? 960 : 640.0 * columns;
  const double column = (width - 120 - (columns - 1) * 100) / columns;
  std::vector<std::pair<double, double>> axes;
  for (int c = 0; c < columns; ++c) {
    const double left = 100 + c * (column + 100);
    axes.emplace_back(left / width, (left + column) / width);
  }
  return axes;
}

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

int plot_values(Round& run, const std::string& table) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> names = cells(line);
  // Per symbol, its first value taken and whether another one followed.
  std::vector<std::string> first(names.size());
  std::vector<bool> taken(names.size(), false), changes(names.size(), false);
  while (std::getline(in, line)) {
    const std::vector<std::string> row = cells(line);
    for (std::size_t i = 1; i < row.size() && i < names.size(); ++i) {
      if (row[i].empty()) continue;
      if (!taken[i]) {
        taken[i] = true;
        first[i] = row[i];
      } else if (row[i] != first[i]) {
        changes[i] = true;
      }
    }
  }
  // A symbol that changes gets a panel; one with a single value is listed
  // in the title, since a flat line says less than its number; one that no
  // frame took has only empty cells and is only named.
  std::string columns, panel_names, constants, constant_names, unused;
  int plotted = 0;
  std::size_t constants_line = 0;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (changes[i]) {
      columns += (plotted ? " " : "") + std::to_string(i + 1);
      panel_names += (plotted++ ? " " : "") + names[i];
    } else if (taken[i]) {
      const std::string item = names[i] + " = " + short_number(first[i]);
      if (constants.empty()) {
        constants = "\nconstant: " + item;
      } else if (constants.size() - constants_line + item.size() > 110) {
        constants_line = constants.size() + 1;
        constants += ",\n" + item;
      } else {
        constants += ", " + item;
      }
      constant_names += (constant_names.empty() ? "" : " ") + names[i];
    } else {
      unused += (unused.empty() ? "" : " ") + names[i];
    }
  }
  const std::string besides = (constant_names.empty() ? "" : "; constant: " + constant_names) +
                              (unused.empty() ? "" : "; taken in no frame: " + unused);
  if (plotted == 0) {
    say(run, table + " has no values that change to plot" + besides);
    return 0;
  }
  // Made again only when the values changed or the plot is not the file
  // made last.
  const std::string target = output_path(run, "_values.png");
  std::string bytes;
  if (!read_file(table, bytes)) fail("cannot read " + table + ": " + system_reason());
  Sha256 sha;
  // The script and gnuplot's own identity too: a new script or another
  // gnuplot plots again.
  sha.add("plot 2 " + run.base + "\n" + program_identity(run.tools.gnuplot) + "\n" + SCRIPT + "\n" + bytes);
  const std::string inputs = sha.hex();
  if (run.made->current("plot", inputs, target)) {
    run.unchanged.push_back(target);
    return plotted;
  }
  const std::string script = run.scratch->at("plot.gp"), image = run.scratch->at("plot.png"),
                    log = run.scratch->at("plot.log");
  write_whole(script, SCRIPT);
  Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) fail("cannot write " + log + ": " + system_reason());
  ChildCall call{{run.tools.gnuplot, "-c", script, "./" + table, image, columns, panel_names,
                  std::to_string(run.frames.size()), run.base + ": values in each frame" + constants},
                 {}, out.get(), out.get()};
  run.step = "plotting the values";
  const int status = run_to_end(run, call);
  const std::string said = read_small_file(log);
  if (!said.empty()) std::fputs(said.c_str(), stderr);
  ImageSize size;
  std::string problem;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !check_png(image, size, problem))
    fail("gnuplot could not plot " + table + " (" + (problem.empty() ? describe_status(status) : problem) + ")");
  move_into_place(image, target);
  run.made->note("plot", inputs, target, run.scratch->at("made"));
  run.step.clear();
  say(run, target + ": " + count_of(plotted, "value") + " plotted, one panel each" + besides);
  return plotted;
}

}  // namespace meridex
