#include "expr/evaluator.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "definitions/symbols.h"
#include "driver/errors.h"
#include "expr/numeric.h"
#include "expr/parser.h"

namespace {

// Evaluation runs on explicit stacks instead of native recursion, so a chain
// of a million symbols referring to each other cannot overflow the C++ stack.
// A frame with a node computes that node; a frame with a symbol stores the
// value of the symbol's finished expression.
struct Frame {
  ExprNode* node;
  Symbol* symbol;
  int stage;
};

std::vector<Frame> work;
std::vector<double> values;

double power(double a, double b) {
  double p = numeric::log(a);
  // A NaN from log keeps its sign whatever the exponent is.
  double q = std::isnan(p) ? p : p * b;
  return numeric::exp(q);
}

double evaluate_binary(TokenType op, double a, double b) {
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
    default: report_error(ERR_UNSUPPORTED, token_names[op]);
  }
}

double evaluate_unary(TokenType op, double a) {
  switch (op) {
    case TOK_PLUS: return a;
    case TOK_MINUS: return -1.0 * a;
    case TOK_SIN: return numeric::sin(a);
    case TOK_COS: return numeric::cos(a);
    case TOK_TAN: return numeric::tan(a);
    case TOK_EXP: return numeric::exp(a);
    case TOK_LOG: return numeric::log(a);
    case TOK_RND: return random_value(a);
    case TOK_ATAN: return numeric::atan(a);
    case TOK_ASIN: return numeric::asin(a);
    case TOK_ACOS: return numeric::acos(a);
    default: report_error(ERR_UNSUPPORTED, token_names[op]);
  }
}

// Pushes the symbol's value, or the work that computes it. The mark is set
// before computing, so references back to the symbol read its old value.
void begin_symbol(Symbol* symbol) {
  if (symbol->evaluated) {
    values.push_back(symbol->value);
    return;
  }
  symbol->evaluated = true;
  switch (symbol->kind) {
    case SYM_EXPRESSION:
      work.push_back({nullptr, symbol, 0});
      work.push_back({symbol->expression, nullptr, 0});
      return;
    case SYM_FILE: {
      // A file that cannot supply a number leaves the value as it was.
      double number;
      if (std::fscanf(symbol->number_file.get(), "%lf", &number) == 1) symbol->value = number;
      values.push_back(symbol->value);
      return;
    }
    default:
      report_error(ERR_SYNTAX,
                   "Symbol -" + symbol->name + "- could not be evaluated numerically");
  }
}

void run() {
  while (!work.empty()) {
    Frame& frame = work.back();
    if (frame.symbol) {
      frame.symbol->value = values.back();
      work.pop_back();
      continue;
    }
    ExprNode* node = frame.node;
    switch (node->kind) {
      case NODE_NUMBER:
        work.pop_back();
        values.push_back(node->value);
        break;
      case NODE_SYMBOL:
        work.pop_back();
        if (!node->symbol) node->symbol = find_symbol(node->name);
        if (!node->symbol) report_error(ERR_UNDEFINED, node->name);
        begin_symbol(node->symbol);
        break;
      case NODE_UNARY:
        if (frame.stage == 0) {
          frame.stage = 1;
          work.push_back({node->left, nullptr, 0});
        } else {
          work.pop_back();
          values.back() = evaluate_unary(node->op, values.back());
        }
        break;
      case NODE_BINARY:
        if (frame.stage < 2) {
          // Left operand completely before the right one.
          ExprNode* operand = frame.stage == 0 ? node->left : node->right;
          ++frame.stage;
          work.push_back({operand, nullptr, 0});
        } else {
          work.pop_back();
          double b = values.back();
          values.pop_back();
          values.back() = evaluate_binary(node->op, values.back(), b);
        }
        break;
      default:
        report_error(ERR_SYNTAX);
    }
  }
}

}  // namespace

double symbol_value(std::string_view name) {
  Symbol* symbol = find_symbol(name);
  if (!symbol) report_error(ERR_UNDEFINED, std::string(name));
  return symbol_value(symbol);
}

double symbol_value(Symbol* symbol) {
  if (symbol->evaluated) return symbol->value;
  // A run ended in-process may have left work behind.
  work.clear();
  values.clear();
  begin_symbol(symbol);
  run();
  return symbol->value;
}

double evaluate(ExprNode* root) {
  work.clear();
  values.clear();
  work.push_back({root, nullptr, 0});
  run();
  return values.back();
}
