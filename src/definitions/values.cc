#include "definitions/values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/file.h"
#include "base/number_form.h"

#include "expr/numeric.h"

namespace meridex {

namespace {

// Evaluation runs on explicit stacks instead of native recursion, so a chain
// of a million symbols referring to each other cannot overflow the C++ stack.
// A frame with a node computes that node; a frame with a symbol stores the
// value of the symbol's finished expression.
using Frame = Definitions::Frame;

double power(double a, double b) {
  const double p = numeric::log(a);
  // A NaN from log keeps its sign whatever the exponent is.
  const double q = std::isnan(p) ? p : p * b;
  return numeric::exp(q);
}

double evaluate_binary(Definitions& S, TokenType op, double a, double b) {
  switch (op) {
    case TOK_PLUS: return a + b;
    case TOK_MINUS: return a - b;
    case TOK_TIMES: return a * b;
    case TOK_DIVIDE: return a / b;  // IEEE result for a zero divisor
    case TOK_PERCENT: return numeric::fmod(a, b);
    case TOK_POWER: return power(a, b);
    case TOK_LESS: return a < b ? 1.0 : 0.0;
    case TOK_GREATER: return a > b ? 1.0 : 0.0;
    case TOK_LESS_EQUAL: return a <= b ? 1.0 : 0.0;
    case TOK_GREATER_EQUAL: return a >= b ? 1.0 : 0.0;
    case TOK_EQUAL: return a == b ? 1.0 : 0.0;
    case TOK_NOT_EQUAL: return a != b ? 1.0 : 0.0;
    default: raise(S.where, ERR_UNSUPPORTED, token_names[static_cast<std::size_t>(op)]);
  }
}

double evaluate_unary(Definitions& S, TokenType op, double a) {
  switch (op) {
    case TOK_PLUS: return a;
    case TOK_MINUS: return -1.0 * a;
    case TOK_SIN: return numeric::sin(a);
    case TOK_COS: return numeric::cos(a);
    case TOK_TAN: return numeric::tan(a);
    case TOK_EXP: return numeric::exp(a);
    case TOK_LOG: return numeric::log(a);
    case TOK_RND: return random_value(S.random_state, a);
    case TOK_ATAN: return numeric::atan(a);
    case TOK_ASIN: return numeric::asin(a);
    case TOK_ACOS: return numeric::acos(a);
    default: raise(S.where, ERR_UNSUPPORTED, token_names[static_cast<std::size_t>(op)]);
  }
}

// A number file that gives no number: ran out, cannot be read, or holds
// something else where the next number should be (then it stays there, and
// the value stays, for every later frame).
void warn_no_number(Definitions& S, Symbol& symbol, int read) {
  if (!S.warnings.first("number file " + symbol.name)) return;
  std::FILE* file = symbol.number_file.get();
  const std::string keeps = "\"" + symbol.name + "\" keeps its value, " + format_number(symbol.value);
  const std::string frame = "frame " + std::to_string(S.frame);
  if (read == EOF) {
    const bool failed = std::ferror(file) != 0;
    S.warnings.print(symbol.number_file_name,
                     (failed ? "cannot be read (" + frame + "): " : "no number left for " + frame + ": ") +
                         keeps + ", from here on");
    return;
  }
  const std::string rest = " in this and every later frame; numbers are separated by blanks or line "
                           "ends and written with a \".\" for decimals";
  const long offset = std::ftell(file);
  if (offset < 0) {
    // A pipe cannot go back: reading ahead would take input the symbol never
    // got. One character can always be put back.
    const int c = std::getc(file);
    if (c != EOF) std::ungetc(c, file);
    S.warnings.print(symbol.number_file_name, "text beginning \"" + std::string(1, static_cast<char>(c)) +
                                                  "\" is not a number (" + frame + "): " + keeps + rest);
    return;
  }
  // What stands there, up to the next blank, put back after reading.
  std::string found;
  for (int c; found.size() < 32 && (c = std::getc(file)) != EOF && !std::isspace(c);)
    found.push_back(static_cast<char>(c));
  std::fseek(file, offset, SEEK_SET);
  S.warnings.print(symbol.number_file_name + ":" + std::to_string(1 + newlines_before(fileno(file), static_cast<std::size_t>(offset))),
                   "\"" + found + "\" is not a number (" + frame + "): " + keeps + rest);
}

// The next number of the symbol's file, taken once per scene. A file that
// cannot supply a number leaves the value as it was.
void take_number(Definitions& S, Symbol& symbol) {
  symbol.evaluated = true;
  double number;
  const int read = std::fscanf(symbol.number_file.get(), "%lf", &number);
  if (read == 1)
    symbol.value = number;
  else
    warn_no_number(S, symbol, read);
}

[[noreturn]] void not_numeric(Definitions& S, const Symbol& symbol) {
  raise(S.where, ERR_SYNTAX, "Symbol -" + symbol.name + "- could not be evaluated numerically");
}

// Pushes the symbol's value, or the work that computes it. The mark is set
// before computing, so references back to the symbol read its old value.
void begin_symbol(Definitions& S, Symbol& symbol) {
  if (symbol.evaluated) {
    S.values.push_back(symbol.value);
    return;
  }
  switch (symbol.kind) {
    case SYM_EXPRESSION:
      // Entered but never given a definition: nothing defines its value.
      if (!symbol.expression) raise(S.where, ERR_UNDEFINED, symbol.name);
      symbol.evaluated = true;
      S.work.push_back({nullptr, &symbol, 0});
      S.work.push_back({symbol.expression, nullptr, 0});
      return;
    case SYM_FILE:
      take_number(S, symbol);
      S.values.push_back(symbol.value);
      return;
    default:
      not_numeric(S, symbol);
  }
}

// An error in a definition is reported against the template line that asked
// for it; the note names the definition, the innermost one that failed.
// "and" and "or" are read but have no value: the hint gives their form.
void note_definition(const Definitions& S, Error& error, const Symbol& symbol) {
  if (!error.note.empty() || symbol.line == 0) return;
  const std::string place = S.definition_file + ":" + std::to_string(symbol.line) + ": ";
  error.note = place + "error in the definition of \"" + symbol.name + "\"";
  if (error.code == ERR_UNSUPPORTED)
    error.hint = place +
                 "\"and\" and \"or\" cannot be evaluated: multiply comparisons for \"and\", (a > "
                 "0) * (b > 0), and "
                 "add them for \"or\", (a > 0) + (b > 0) > 0";
}

Symbol& node_symbol(Definitions& S, ExprNode* node) {
  // Trees checked by the reference check know their symbol's position.
  if (node->symbol < 0) node->symbol = S.symbols.position_of(node->name);
  if (node->symbol < 0) raise(S.where, ERR_UNDEFINED, node->name);
  return S.symbols.at(node->symbol);
}

void run(Definitions& S) {
  while (!S.work.empty()) {
    Frame& frame = S.work.back();
    if (frame.symbol) {
      frame.symbol->value = S.values.back();
      S.work.pop_back();
      continue;
    }
    ExprNode* node = frame.node;
    switch (node->kind) {
      case NODE_NUMBER:
        S.work.pop_back();
        S.values.push_back(node->value);
        break;
      case NODE_SYMBOL:
        S.work.pop_back();
        begin_symbol(S, node_symbol(S, node));
        break;
      case NODE_UNARY:
        if (frame.stage == 0) {
          frame.stage = 1;
          S.work.push_back({node->left, nullptr, 0});
        } else {
          S.work.pop_back();
          S.values.back() = evaluate_unary(S, node->op, S.values.back());
        }
        break;
      case NODE_BINARY:
        if (frame.stage < 2) {
          // Left operand completely before the right one.
          ExprNode* operand = frame.stage == 0 ? node->left : node->right;
          ++frame.stage;
          S.work.push_back({operand, nullptr, 0});
        } else {
          S.work.pop_back();
          const double b = S.values.back();
          S.values.pop_back();
          S.values.back() = evaluate_binary(S, node->op, S.values.back(), b);
        }
        break;
      default:
        raise(S.where, ERR_SYNTAX);
    }
  }
}

// Plain recursion for the first levels, where nearly every tree ends: it
// takes the same steps in the same order as the stacks (left operand
// before right, a symbol marked before its tree is computed) at a fraction
// of the cost. Deeper than this, the stacks take the rest of the tree.
constexpr int RECURSION_LIMIT = 200;

double stacked(Definitions& S, ExprNode* root);
double stacked(Definitions& S, Symbol& symbol);

double compute(Definitions& S, ExprNode* node, int depth);
double operand(Definitions& S, ExprNode* node, int depth);

double take(Definitions& S, Symbol& symbol, int depth) {
  if (symbol.evaluated) return symbol.value;
  switch (symbol.kind) {
    case SYM_EXPRESSION: {
      if (!symbol.expression) raise(S.where, ERR_UNDEFINED, symbol.name);
      if (depth >= RECURSION_LIMIT) return stacked(S, symbol);
      symbol.evaluated = true;
      try {
        // Stored only once computed: until then the old value is read.
        const double value = compute(S, symbol.expression, depth + 1);
        symbol.value = value;
        return value;
      } catch (Error& error) {
        note_definition(S, error, symbol);
        throw;
      }
    }
    case SYM_FILE:
      take_number(S, symbol);
      return symbol.value;
    default:
      not_numeric(S, symbol);
  }
}

// An operand: a number or a symbol already taken in this scene is read
// here, saving a call for about half of all nodes.
double operand(Definitions& S, ExprNode* node, int depth) {
  if (node->kind == NODE_NUMBER) return node->value;
  if (node->kind == NODE_SYMBOL && node->symbol >= 0) {
    const Symbol& symbol = S.symbols.at(node->symbol);
    if (symbol.evaluated) return symbol.value;
  }
  return compute(S, node, depth);
}

double compute(Definitions& S, ExprNode* node, int depth) {
  if (depth >= RECURSION_LIMIT) return stacked(S, node);
  switch (node->kind) {
    case NODE_NUMBER:
      return node->value;
    case NODE_SYMBOL:
      return take(S, node_symbol(S, node), depth + 1);
    case NODE_UNARY:
      return evaluate_unary(S, node->op, operand(S, node->left, depth + 1));
    case NODE_BINARY: {
      const double a = operand(S, node->left, depth + 1);
      const double b = operand(S, node->right, depth + 1);
      return evaluate_binary(S, node->op, a, b);
    }
    default:
      raise(S.where, ERR_SYNTAX);
  }
}

// The stacks, for what lies deeper than the recursion goes. An error may
// have left work behind in an earlier request, hence the clearing. The
// symbols still on the stack are those being computed when one arises.
void run_noting(Definitions& S) {
  try {
    run(S);
  } catch (Error& error) {
    for (auto frame = S.work.rbegin(); frame != S.work.rend(); ++frame)
      if (frame->symbol) {
        note_definition(S, error, *frame->symbol);
        break;
      }
    throw;
  }
}

double stacked(Definitions& S, Symbol& symbol) {
  S.work.clear();
  S.values.clear();
  begin_symbol(S, symbol);
  run_noting(S);
  return symbol.value;
}

double stacked(Definitions& S, ExprNode* root) {
  S.work.clear();
  S.values.clear();
  S.work.push_back({root, nullptr, 0});
  run_noting(S);
  return S.values.back();
}

}  // namespace

double symbol_value(Definitions& S, std::string_view name) {
  return symbol_value(S, require_symbol(S, name));
}

double symbol_value(Definitions& S, Symbol& symbol) { return take(S, symbol, 0); }

double evaluate(Definitions& S, ExprNode* root) { return compute(S, root, 0); }

}  // namespace meridex
