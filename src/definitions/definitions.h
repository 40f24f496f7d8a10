#pragma once
// What the definitions of a run hold: the symbol table, the scene count and
// the line being read, on top of the expression language's state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/symbols.h"
#include "expr/parser.h"

namespace meridex {

struct Definitions : ExprState {
  SymbolTable symbols;
  /// Number of scenes; -1 until a num_scenes statement sets it.
  std::int32_t num_scenes = -1;
  /// The definition line of the num_scenes statement that set it; 0: none.
  std::uint32_t num_scenes_line = 0;
  /// The definition line being read, without its terminator: at most 255
  /// characters, with its newline when there was room for it. Errors on a
  /// line quote it.
  std::string line;
  /// The definition file's name, which errors in a definition name.
  std::string definition_file;
  /// The built-ins, entered before the definition file is read.
  Symbol* num_scenes_symbol = nullptr;
  Symbol* x_symbol = nullptr;
  Symbol* cur_scene_symbol = nullptr;
  /// Counts the rounds of evaluation: one per scene, begun by
  /// clear_evaluated. A symbol's shown form is current while its
  /// shown_round is at least this.
  std::uint64_t round = 1;

  /// A symbol whose definition names itself, and the first frame that
  /// took it and the first that did not (-1: none yet); watched until both
  /// are known.
  struct Recurrence {
    Symbol* symbol;
    std::int64_t taken = -1;
    std::int64_t skipped = -1;
  };
  std::vector<Recurrence> recurrences;

  /// The evaluator's stacks, kept to reuse their memory.
  struct Frame {
    ExprNode* node;
    Symbol* symbol;
    int stage;
  };
  std::vector<Frame> work;
  std::vector<double> values;
};

/// Enters a new symbol; a name already present ends the run with error 9.
Symbol& insert_symbol(Definitions& S, std::string_view name);
/// The symbol of that name; an unknown name ends the run with error 11.
Symbol& require_symbol(Definitions& S, std::string_view name);

}  // namespace meridex
