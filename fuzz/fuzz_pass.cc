// Differential fuzzing of the template pass: the tool's pass, from memory and
// streamed in blocks, against the byte-at-a-time reference, on the same
// template and the same symbol values. The bytes before the first NUL are
// the definition file, the rest is the template. The first difference, in
// the output or in an error's report, stops the fuzzer.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/builtins.h"
#include "definitions/reader.h"
#include "reference_scanner.h"
#include "template/scanner.h"

using namespace meridex;

namespace {

// Puts every value, number file and the generator back where they were.
struct Snapshot {
  std::vector<double> values;
  std::uint32_t random_state;

  explicit Snapshot(Definitions& S) : random_state(S.random_state) {
    for (Symbol& symbol : S.symbols.all()) values.push_back(symbol.value);
  }
  void restore(Definitions& S) const {
    std::size_t i = 0;
    for (Symbol& symbol : S.symbols.all()) {
      symbol.value = values[i++];
      if (symbol.number_file) std::rewind(symbol.number_file.get());
    }
    S.random_state = random_state;
  }
};

void expect_same(const Pass& expected, const Pass& actual, const char* how) {
  if (expected.report != actual.report) {
    std::fprintf(stderr, "%s: report differs:\nreference: %s\npass:      %s\n", how,
                 expected.report.c_str(), actual.report.c_str());
    std::abort();
  }
  if (expected.output != actual.output) {
    std::size_t at = 0;
    while (at < expected.output.size() && at < actual.output.size() &&
           expected.output[at] == actual.output[at])
      ++at;
    std::fprintf(stderr, "%s: output differs at byte %zu (sizes %zu and %zu)\n", how, at,
                 expected.output.size(), actual.output.size());
    std::abort();
  }
}

// The line runs of a scene must cover its output's lines, as povray counts
// them, one after the other from the first, each from a template line.
void expect_covered(const Pass& pass, const std::string& text, const char* how) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < pass.output.size(); ++i)
    if (pass.output[i] == '\r' || (pass.output[i] == '\n' && (i == 0 || pass.output[i - 1] != '\r'))) ++lines;
  if (!pass.output.empty() && pass.output.back() != '\n' && pass.output.back() != '\r') ++lines;
  const std::uint64_t template_lines = 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  std::uint64_t next = 1;
  for (const LineRun& run : pass.lines) {
    if (run.first_line != next || run.count == 0 || run.template_line == 0 ||
        run.template_line + run.count - 1 > template_lines) {
      std::fprintf(stderr, "%s: line run {%llu, %llu, %llu} after line %llu\n", how,
                   static_cast<unsigned long long>(run.first_line), static_cast<unsigned long long>(run.count),
                   static_cast<unsigned long long>(run.template_line), static_cast<unsigned long long>(next - 1));
      std::abort();
    }
    next += run.count;
  }
  if (next - 1 != lines) {
    std::fprintf(stderr, "%s: line runs cover %llu lines of %llu\n", how, static_cast<unsigned long long>(next - 1),
                 static_cast<unsigned long long>(lines));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A number file named /dev/stdin must not wait for a terminal.
  if (!std::freopen("/dev/null", "r", stdin)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string definitions(input.substr(0, split));
  const std::string text(split == std::string_view::npos ? "" : input.substr(split + 1));

  Definitions S;
  S.where.file = "f.var";
  // Composed but not printed: they would drown the fuzzer's output.
  S.warnings.quiet = true;
  File file(fmemopen(const_cast<char*>(definitions.data()), definitions.size(), "r"));
  if (!file) return 0;
  try {
    create_builtin_symbols(S);
    read_definitions(S, file.get());
    if (S.num_scenes <= 0) S.num_scenes = 1;
    define_builtin_symbols(S);
    check_references(S);
  } catch (const Error&) {
    return 0;  // only templates over valid definitions are compared
  }
  S.where.file = "f.pov";
  const Snapshot start(S);
  // Three scenes through one template object, so values carried from one
  // scene to the next, and what the pass keeps of the template, are
  // compared too. Held, with its index and (a small block size leaves room
  // for the index of a template with few stops only) searched; streamed in
  // blocks of a size taken from the input, so that markers straddle their
  // ends.
  constexpr std::size_t scenes = 3;
  std::vector<Pass> reference;
  for (std::size_t scene = 0; scene < scenes; ++scene) reference.push_back(reference_pass(S, text));
  const std::size_t block = 1 + size % 61;
  for (const ToolSetup& setup : {ToolSetup{Template::MEMORY_LIMIT, Template::BLOCK_SIZE},
                                 ToolSetup{Template::MEMORY_LIMIT, block}, ToolSetup{0, Template::BLOCK_SIZE},
                                 ToolSetup{0, block}}) {
    start.restore(S);
    const std::vector<Pass> passes = tool_passes(S, text, setup, scenes);
    for (std::size_t scene = 0; scene < scenes; ++scene)
      expect_same(reference[scene], passes[scene], setup.memory_limit ? "in memory" : "streamed");
  }
  // Gathering line runs changes no byte; held and streamed, the runs agree
  // and cover every line.
  std::vector<Pass> mapped[2];
  int i = 0;
  for (const ToolSetup& setup : {ToolSetup{Template::MEMORY_LIMIT, Template::BLOCK_SIZE, true}, ToolSetup{0, block, true}}) {
    start.restore(S);
    mapped[i] = tool_passes(S, text, setup, scenes);
    for (std::size_t scene = 0; scene < scenes; ++scene) {
      expect_same(reference[scene], mapped[i][scene], setup.memory_limit ? "in memory, mapped" : "streamed, mapped");
      if (mapped[i][scene].report.empty()) expect_covered(mapped[i][scene], text, "line runs");
    }
    ++i;
  }
  for (std::size_t scene = 0; scene < scenes; ++scene)
    if (mapped[0][scene].lines != mapped[1][scene].lines) {
      std::fprintf(stderr, "line runs differ, held and streamed, in scene %zu\n", scene);
      std::abort();
    }
  return 0;
}
