#include "driver/run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/number_form.h"
#include "definitions/builtins.h"
#include "definitions/reader.h"
#include "definitions/recurrences.h"
#include "driver/aside_file.h"
#include "driver/line_map.h"
#include "driver/side_files.h"
#include "driver/table_guard.h"
#include "driver/value_table.h"
#include "template/output.h"
#include "template/scanner.h"

namespace meridex {

namespace {

void print_report(const Error& error) {
  // By length: a detail may hold any byte, a NUL included.
  const std::string text = report_text(error);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output keeps its form; what helps beyond it goes to standard error.
  for (const std::string* line : {&error.note, &error.hint})
    if (!line->empty()) {
      const std::string shown = "meridex: " + *line + "\n";
      std::fwrite(shown.data(), 1, shown.size(), stderr);
    }
}

bool exists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0;
}

std::string frame_name(const std::string& root, std::int64_t frame) {
  return root + "_" + std::to_string(frame) + ".pov";
}

// A root typed with the ending of its files names files that do not exist.
void hint_root_ending(Run& S, const std::string& root) {
  for (const char* ending : {".pov", ".var"}) {
    if (!root.ends_with(ending)) continue;
    const std::string bare = root.substr(0, root.size() - 4);
    if (!bare.empty() && exists(bare + ".pov") && S.warnings.first("root ending"))
      S.warnings.print("", "the root name is given without an ending: try \"meridex " + bare + "\"");
  }
}

// Frames from an earlier run with more of them are not this run's.
void warn_left_over(Run& S, const std::string& root, std::int64_t frames) {
  std::int64_t last = frames;
  while (exists(frame_name(root, last))) ++last;
  if (last == frames || !S.warnings.first("left over")) return;
  const std::string left = last - frames == 1 ? frame_name(root, frames)
                                              : frame_name(root, frames) + " to " + frame_name(root, last - 1);
  S.warnings.print("", left + (last - frames == 1 ? " is" : " are") +
                           " left over from an earlier run with more frames: this run " +
                           (S.options.dry_run ? "computed " : "wrote ") + frame_name(root, 0) +
                           (frames > 1 ? " to " + frame_name(root, frames - 1) : "") +
                           " and did not touch " + (last - frames == 1 ? "it" : "them"));
}

// --strict: a warning is an error, so scripts can refuse a run that had one.
bool strict_stop(Run& S, const std::string& when) {
  if (!S.options.strict || !S.warnings.arose) return false;
  // The count of places not named belongs to the warnings, before the end.
  S.warnings.print_counted();
  std::fprintf(stderr, "meridex: --strict: a warning arose %s\n", when.c_str());
  return true;
}

// The files a run reads, which the value table must not replace.
// A file whose identity cannot be taken is no file the table can reach.
std::vector<InputFile> inputs_of(Run& S, int template_fd, const std::vector<InputFile>& read_before) {
  std::vector<InputFile> inputs = read_before;
  struct stat info {};
  if (::fstat(template_fd, &info) == 0) inputs.push_back({"the template " + S.where.file, info});
  for (Symbol* symbol : S.symbols.in_name_order())
    if (symbol->kind == SYM_FILE && ::fstat(fileno(symbol->number_file.get()), &info) == 0)
      inputs.push_back({"the number file " + symbol->number_file_name + " of \"" + symbol->name + "\"", info});
  return inputs;
}

// The list --inputs writes: the files the run read by the names it knows
// them by, one a line, each once. A name holding a line break cannot be a
// line and is left out.
std::string input_list(Run& S, const std::string& template_name, const std::string& definitions_name) {
  std::vector<std::string> names{template_name, definitions_name};
  for (Symbol* symbol : S.symbols.in_name_order())
    if (symbol->kind == SYM_FILE) names.push_back(symbol->number_file_name);
  std::string list;
  std::set<std::string> listed;
  for (const std::string& name : names)
    if (name.find_first_of("\n\r") == std::string::npos && listed.insert(name).second) list += name + "\n";
  return list;
}

int run(Run& S) {
  const Options& options = S.options;
  // Names are strings: a root of any length is used whole.
  const std::string& root = options.root;
  const std::string template_name = root + ".pov";
  const std::string definitions_name = root + ".var";

  Descriptor template_fd(::open(template_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!template_fd) {
    std::printf(" Could not open datfile: %s\n", template_name.c_str());
    hint_root_ending(S, root);
    return 1;
  }
  File definitions_file(std::fopen(definitions_name.c_str(), "r"));
  if (!definitions_file) {
    std::printf(" Could not open varfile: %s\n", definitions_name.c_str());
    hint_root_ending(S, root);
    return 1;
  }

  S.where.file = definitions_name;
  create_builtin_symbols(S);
  read_definitions(S, definitions_file.get());
  // Closed before the frames: its identity is kept for the value table.
  std::vector<InputFile> definitions_id;
  struct stat info {};
  if (::fstat(fileno(definitions_file.get()), &info) == 0)
    definitions_id.push_back({"the definition file " + definitions_name, info});
  definitions_file.reset();
  define_builtin_symbols(S);
  check_references(S);
  if (S.num_scenes <= 0) {
    Error error;
    error.code = ERR_NO_SCENES;
    error.file = S.where.file;
    error.hint = num_scenes_hint(S);
    throw error;
  }
  find_recurrences(S);
  S.where.file = template_name;

  std::string problem;
  if (options.values || options.line_map || options.inputs) {
    const std::vector<InputFile> inputs = inputs_of(S, template_fd.get(), definitions_id);
    const struct {
      bool asked;
      const std::string& file;
      const char* what;
      const char* option;
    } records[] = {{options.values, options.values_file, "the value table", "--values"},
                   {options.line_map, options.line_map_file, "the line map", "--line-map"},
                   {options.inputs, options.inputs_file, "the input list", "--inputs"}};
    for (const auto& record : records) {
      const std::string conflict = record.asked ? table_conflict(record.file, inputs, root, S.num_scenes) : "";
      if (!conflict.empty()) {
        std::fprintf(stderr, "meridex: %s %s: nothing was written; name another file for %s\n", record.what,
                     conflict.c_str(), record.option);
        return 1;
      }
    }
    for (std::size_t first = 0; first < std::size(records); ++first)
      for (std::size_t second = first + 1; second < std::size(records); ++second) {
        const auto& a = records[first];
        const auto& b = records[second];
        if (a.asked && b.asked && same_place(a.file, b.file)) {
          std::fprintf(stderr, "meridex: %s and %s both name %s: nothing was written; name two files\n", a.option,
                       b.option, b.file.c_str());
          return 1;
        }
      }
  }
  if (strict_stop(S, "while the definitions were read: no frame was written")) return 1;
  // Each record is opened before the first frame: when one cannot be,
  // nothing was begun and none of them replaces its file. The input list
  // is true of a run that succeeds only, so it takes its place after
  // status 0 is sure and never otherwise; its bytes wait until then (a
  // pipe gets none early).
  AsideFile input_file;
  ValueTable table;
  AsideFile line_map;
  SideFiles records;
  const auto failure = [&](std::string& why) {
    records.abandon(why);
    std::fprintf(stderr, "meridex: %s\n", why.c_str());
    return 1;
  };
  std::string inputs_read;
  if (options.inputs) {
    if (!input_file.open(options.inputs_file, "the input list", problem)) return failure(problem);
    input_file.only_for_a_whole_run();
    records.add(input_file);
    inputs_read = input_list(S, template_name, definitions_name);
  }
  if (options.values) {
    if (!table.open(options.values_file, problem)) return failure(problem);
    records.add(table.file());
    table.header(S);
  }
  LineRuns lines;
  if (options.line_map) {
    if (!line_map.open(options.line_map_file, "the line map", problem)) return failure(problem);
    records.add(line_map);
    line_map.put(LINE_MAP_HEADER);
    // Written out as the frame goes, so that a frame of millions of lines
    // needs no room for all of them.
    lines.hand_on(
        [&](const std::vector<LineRun>& runs) { line_map.put(line_map_records(S.frame, runs)); });
  }

  Template pass(std::move(template_fd));
  std::int64_t frames = 0;
  bool stopped = false;
  // 64 bits: the count itself may be the largest 32-bit number.
  for (std::int64_t frame = S.limits.first_frame; frame < S.num_scenes && frame - S.limits.first_frame < S.limits.scenes;
       ++frame) {
    S.frame = frame;
    const std::string output_name = frame_name(root, S.frame);
    Descriptor output_fd;
    if (!options.dry_run) {
      // As a stream opened with "w" would: created or truncated.
      output_fd.reset(::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (!output_fd) {
        std::printf("Could not open file %s\n", output_name.c_str());
        return 1;
      }
      S.writing = output_name;
    }
    bool written;
    {
      Output output(output_fd.get());
      clear_evaluated(S);
      pass.scan(S, output, options.line_map ? &lines : nullptr);
      written = output.flush();
    }
    // A file that could not be written completely is a failure, not a scene.
    written = output_fd.close() && written;
    if (!written) {
      S.where.line = 0;
      raise(S.where, ERR_FILE_SYSTEM, output_name);
    }
    S.writing.clear();
    watch_recurrences(S);
    if (options.values) table.row(S);
    if (options.line_map) line_map.put(line_map_records(frame, lines.runs()));
    if (records.failed(problem)) return failure(problem);
    frames = frame + 1;
    if (strict_stop(S, "in frame " + std::to_string(frame) + ": the run ends after it")) {
      stopped = true;
      break;
    }
  }
  S.frame = -1;
  S.warnings.print_counted();
  if (!stopped) {
    warn_left_over(S, root, frames);
    stopped = strict_stop(S, "after the last frame");
  }
  if (options.inputs && !stopped) input_file.put(inputs_read);
  if (!records.finish(!stopped, problem)) {
    std::fprintf(stderr, "meridex: %s\n", problem.c_str());
    return 1;
  }
  return stopped ? 1 : 0;
}

}  // namespace

int run_meridex(int argc, const char* const* argv, const RunLimits& limits) {
  Run S;
  S.limits = limits;
  std::string problem;
  switch (parse_command_line(argc, argv, S.options, problem)) {
    case Command::HELP:
      std::fputs(HELP_TEXT, stdout);
      return 0;
    case Command::VERSION:
      std::printf("meridex %s\n", MERIDEX_VERSION);
      return 0;
    case Command::WRONG:
      std::fputs(USAGE_TEXT, stdout);
      std::fprintf(stderr, "meridex: %s (meridex --help lists the options)\n", problem.c_str());
      return 1;
    case Command::RUN:
      break;
  }
  S.warnings.quiet = S.options.quiet;
  try {
    return run(S);
  } catch (const Error& error) {
    print_report(error);
  } catch (const std::bad_alloc&) {
    Error error;
    error.code = ERR_NO_MEMORY;
    error.file = S.where.file;
    error.line = S.where.line;
    print_report(error);
  }
  S.warnings.print_counted();
  if (!S.writing.empty())
    S.warnings.print("", S.writing + " is incomplete: the run ended while it was being written");
  return 1;
}

}  // namespace meridex
