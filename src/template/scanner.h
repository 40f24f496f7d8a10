#pragma once
// One scene's pass over the template: copies it to the output, writing values
// for @name@ markers and leaving out &name ... & blocks whose value is not
// above 0.

#include <cstddef>

#include "base/file.h"
#include "base/warnings.h"
#include "definitions/definitions.h"
#include "template/line_runs.h"
#include "template/output.h"
#include "template/source.h"

namespace meridex {

/// The template of a run, open for the whole run, and what its passes
/// warn about.
class Template {
 public:
  static constexpr std::size_t MEMORY_LIMIT = TemplateFile::MEMORY_LIMIT;
  static constexpr std::size_t BLOCK_SIZE = TemplateFile::BLOCK_SIZE;

  /// Takes the open template; fd is read from its start for every scene. A
  /// template above memory_limit bytes is streamed in blocks of block_size.
  explicit Template(Descriptor fd, std::size_t memory_limit = MEMORY_LIMIT, std::size_t block_size = BLOCK_SIZE)
      : file_(std::move(fd), memory_limit, block_size) {}

  /// One scene's pass into out. Errors name the template line reached.
  /// With lines, also gathers which template line each output line came
  /// from.
  void scan(Definitions& S, Output& out, LineRuns* lines = nullptr);

  /// The kinds of warning a pass gives, each capped on its own.
  struct Kinds {
    Warnings::Kind lone_ampersand = 0;
    Warnings::Kind open_at = 0;
    Warnings::Kind open_block = 0;
  };

 private:
  TemplateFile file_;
  Kinds kinds_;
  bool kinds_known_ = false;
};

}  // namespace meridex
