#include "definitions/builtins.h"

#include <string>
#include <string_view>

#include "base/number_form.h"

namespace meridex {

namespace {

// Parsed like a definition line, so the built-ins behave as any expression.
void define(Definitions& S, Symbol& symbol, const std::string& definition_text, double start) {
  lexer_begin(S, definition_text);
  symbol.expression = parse_expression(S);
  symbol.value = start;
  symbol.kind = SYM_EXPRESSION;
}

// Functions of other languages that a definition may reach for.
bool is_common_function(std::string_view name) {
  static constexpr std::string_view words[] = {"abs",   "sqrt", "min",   "max",  "floor", "ceil",
                                               "round", "int",  "trunc", "pow",  "mod",   "sign",
                                               "sgn",   "ln",   "log10", "exp2", "atan2", "sinh",
                                               "cosh",  "tanh", "clamp", "rand", "random"};
  for (const std::string_view word : words)
    if (name == word) return true;
  return false;
}

}  // namespace

void create_builtin_symbols(Definitions& S) {
  S.num_scenes_symbol = &insert_symbol(S, "num_scenes");
  S.x_symbol = &insert_symbol(S, "x");
  S.cur_scene_symbol = &insert_symbol(S, "cur_scene");
}

void define_builtin_symbols(Definitions& S) {
  // With no scenes the step does not exist; 0 keeps the text parseable, and
  // no scene ever runs in that case.
  const double step = S.num_scenes == 0 ? 0.0 : 1.0 / S.num_scenes;
  define(S, *S.x_symbol, "x + " + format_number(step) + " ", 0.0);
  define(S, *S.cur_scene_symbol, "cur_scene + 1 ", 0.0);
  define(S, *S.num_scenes_symbol, std::to_string(S.num_scenes) + " ", S.num_scenes);
}

void check_references(Definitions& S) {
  for (Symbol* symbol : S.symbols.in_name_order()) {
    if (symbol->kind != SYM_EXPRESSION) continue;
    visit_expression(symbol->expression, [&](ExprNode* node) {
      if (node->kind != NODE_SYMBOL) return;
      node->symbol = S.symbols.position_of(node->name);
      if (node->symbol >= 0) return;
      Error error;
      error.code = ERR_UNDEFINED;
      error.detail = node->name + " in definition of " + symbol->name;
      error.file = S.where.file;
      // The report names no line, since reading has ended; the note does.
      error.note = S.definition_file + ":" + std::to_string(symbol->line) + ": \"" + node->name +
                   "\" is used in the definition of \"" + symbol->name + "\" and defined nowhere";
      if (is_common_function(node->name))
        error.hint = S.definition_file + ":" + std::to_string(symbol->line) + ": \"" + node->name +
                     "\" is not a function here: the functions are sin, cos, tan, exp, log, atan, "
                     "asin, acos and rnd";
      throw error;
    });
  }
}

void clear_evaluated(Definitions& S) {
  ++S.round;
  for (Symbol& symbol : S.symbols.all()) symbol.evaluated = false;
}

}  // namespace meridex
