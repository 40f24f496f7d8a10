// In-process figures for the per-byte and per-marker paths: the template
// pass over a marker-free and a marker-dense template, symbol lookup, and the
// written form of numbers. Inputs are made here; outputs go to /dev/null.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/number_form.h"
#include "definitions/builtins.h"
#include "definitions/reader.h"
#include "driver/run.h"

using namespace meridex;

namespace {

// Reads definitions from text as the tool does, into a fresh state.
void define_all(Definitions& S, const std::string& definitions) {
  S.where.file = "bench.var";
  create_builtin_symbols(S);
  std::FILE* file = std::tmpfile();
  std::fwrite(definitions.data(), 1, definitions.size(), file);
  std::rewind(file);
  read_definitions(S, file);
  std::fclose(file);
  define_builtin_symbols(S);
  check_references(S);
}

void write_file(const std::string& name, const std::string& text) {
  std::FILE* file = std::fopen(name.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

const char* const FILLER[] = {"sphere",  "box", "translate", "rotate",
                               "pigment", "{",   "}",         "<1, 2, 3>"};

std::string filler(std::mt19937& rng, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += FILLER[rng() % std::size(FILLER)];
  }
  return text;
}

// About one marker per 40 bytes, numbers and texts mixed, and blocks.
std::string dense_template(std::size_t size) {
  std::mt19937 rng(2);
  std::string text;
  int depth = 0;
  while (text.size() < size) {
    const auto r = rng() % 100;
    if (r < 3 && depth < 3) {
      text += "&c" + std::to_string(rng() % 8) + "\n";
      ++depth;
    } else if (r < 6 && depth > 0) {
      text += "&\n";
      --depth;
    } else {
      text += filler(rng, 3 + static_cast<int>(rng() % 5));
      text += rng() % 5 < 3 ? " @n" + std::to_string(rng() % 40) + "@\n"
                            : " @t" + std::to_string(rng() % 24) + "@\n";
    }
  }
  // Closed, so that no warning about an open block is printed each run.
  for (; depth > 0; --depth) text += "&\n";
  return text;
}

std::string dense_definitions() {
  std::string text = "num_scenes = 50\n";
  for (int i = 0; i < 40; ++i)
    text += "n" + std::to_string(i) + " = x * " + std::to_string(i) + ".5 + cur_scene / " +
            std::to_string(i + 1) + "\n";
  for (int i = 0; i < 24; ++i)
    text += "t" + std::to_string(i) + " = \"text value " + std::to_string(i) + "\"\n";
  for (int i = 0; i < 8; ++i)
    text += "c" + std::to_string(i) + " = (cur_scene % " + std::to_string(i + 2) + ") > 0\n";
  return text;
}

std::string plain_template(std::size_t size) {
  std::mt19937 rng(1);
  std::string text;
  while (text.size() < size) text += filler(rng, 3 + static_cast<int>(rng() % 10)) + "\n";
  return text;
}

// One whole run per iteration through the command's own entry, in a scratch
// directory; the scene count comes from the definitions.
void run_scenes(benchmark::State& state, const std::string& definitions, const std::string& text) {
  char scratch[] = "/tmp/meridex-bench-XXXXXX";
  if (!mkdtemp(scratch)) std::abort();
  const std::string root = std::string(scratch) + "/b";
  write_file(root + ".var", definitions);
  write_file(root + ".pov", text);
  const char* argv[] = {"meridex", root.c_str()};
  std::int64_t scenes = 0;
  for (auto _ : state) {
    if (run_meridex(2, argv) != 0) state.SkipWithError("the run failed");
    scenes += 50;
  }
  std::filesystem::remove_all(scratch);
  state.SetBytesProcessed(scenes * static_cast<std::int64_t>(text.size()));
}

void BM_ScanMarkerFree(benchmark::State& state) {
  run_scenes(state, "num_scenes = 50\n", plain_template(8 << 20));
}
BENCHMARK(BM_ScanMarkerFree)->Unit(benchmark::kMillisecond);

void BM_ScanMarkerDense(benchmark::State& state) {
  std::string text = dense_template(8 << 20);
  run_scenes(state, dense_definitions(), text);
  // Seconds per @name@ marker, everything of the pass included.
  const double markers = static_cast<double>(std::count(text.begin(), text.end(), '@') / 2);
  state.counters["per_marker"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 50 * markers,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanMarkerDense)->Unit(benchmark::kMillisecond);

// Lookups by name in a table of state.range(0) symbols, names asked for in
// random order.
void BM_FindSymbol(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string definitions = "num_scenes = 1\n";
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("s" + std::to_string(i * 7919 % count));
    definitions += names.back() + " = 1\n";
  }
  Definitions S;
  define_all(S, definitions);
  std::shuffle(names.begin(), names.end(), std::mt19937(3));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(S.symbols.find(names[i]));
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_FindSymbol)->Arg(64)->Arg(100000);

void BM_FormatNumber(benchmark::State& state) {
  const double values[] = {0.25,    90.0,  -1.5, 1234.5678, 0.000123, 3.14159265358979,
                           1e9 / 7, -72.33};
  char text[NUMBER_FORM_MAX];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_number(values[i], text));
    i = (i + 1) % std::size(values);
  }
}
BENCHMARK(BM_FormatNumber);

}  // namespace

BENCHMARK_MAIN();
