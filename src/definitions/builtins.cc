#include "definitions/builtins.h"

#include <string>

#include "definitions/reader.h"
#include "definitions/symbols.h"
#include "driver/errors.h"
#include "expr/lexer.h"
#include "expr/parser.h"
#include "template/number_form.h"

namespace {

Symbol* num_scenes_symbol;
Symbol* x_symbol;
Symbol* cur_scene_symbol;
const Symbol* current_definition;

// Parsed like a definition line, so the built-ins behave as any expression.
void define(Symbol* symbol, const std::string& definition_text, double start) {
  lexer_begin(definition_text.c_str());
  symbol->expression = parse_expression();
  symbol->value = start;
  symbol->kind = SYM_EXPRESSION;
}

void check_identifier(ExprNode* node) {
  if (node->kind != NODE_SYMBOL) return;
  node->symbol = find_symbol(node->name);
  // Composed in a string: two names of up to 254 characters never overflow it.
  if (!node->symbol)
    report_error(ERR_UNDEFINED, node->name + " in definition of " + current_definition->name);
}

}  // namespace

void create_builtin_symbols() {
  num_scenes_symbol = insert_symbol("num_scenes");
  x_symbol = insert_symbol("x");
  cur_scene_symbol = insert_symbol("cur_scene");
}

void define_builtin_symbols() {
  // With no scenes the step does not exist; 0 keeps the text parseable, and
  // no scene ever runs in that case.
  double step = num_scenes == 0 ? 0.0 : 1.0 / num_scenes;
  define(x_symbol, "x + " + format_number(step) + " ", 0.0);
  define(cur_scene_symbol, "cur_scene + 1 ", 0.0);
  define(num_scenes_symbol, std::to_string(num_scenes) + " ", num_scenes);
}

void check_references(Symbol* symbol) {
  current_definition = symbol;
  if (symbol->kind == SYM_EXPRESSION) visit_expression(symbol->expression, check_identifier);
}

void clear_evaluated(Symbol* symbol) { symbol->evaluated = false; }
