#pragma once
// Expression trees of the definition language and the recursive-descent
// parser that builds them from the lexer's tokens.

#include <cstdint>
#include <deque>
#include <string>

#include "base/context.h"
#include "expr/lexer.h"

namespace meridex {

enum ExprNodeKind : std::int32_t { NODE_SYMBOL, NODE_BINARY, NODE_UNARY, NODE_NUMBER };

/// One node of an expression tree. Operators are the lexer's token types.
struct ExprNode {
  ExprNodeKind kind = NODE_NUMBER;
  std::string name;         // NODE_SYMBOL
  TokenType op = TOK_NONE;  // NODE_BINARY, NODE_UNARY
  double value = 0.0;       // NODE_NUMBER
  ExprNode* left = nullptr;
  ExprNode* right = nullptr;
  /// NODE_SYMBOL: where the symbol table keeps the named symbol, once looked
  /// up (names never change after reading); -1 before.
  std::int64_t symbol = -1;
};

/// What the expression language keeps for one run.
struct ExprState : Context {
  /// The one lexer.
  Lexer lexer;
  /// Every node of every tree; a deque keeps node addresses stable as it grows.
  std::deque<ExprNode> nodes;
  /// The state of the random generator.
  std::uint32_t random_state = 1;
};

/// Starts the lexer on text, with errors against S.where.
void lexer_begin(ExprState& S, std::string_view text);
/// Moves the lexer to the next token.
void next_token(ExprState& S);

/// Parses one expression starting at the current token and returns its root.
/// Leaves current the first token that does not continue the expression.
/// Errors 4 and 5 quote the line being lexed.
ExprNode* parse_expression(ExprState& S);

/// Calls visit for every node, children before their parent (left, right,
/// node). Trees are as deep as a line is long, so recursion is bounded.
template <class Visit>
void visit_expression(ExprNode* node, Visit&& visit) {
  if (node == nullptr) return;
  visit_expression(node->left, visit);
  visit_expression(node->right, visit);
  visit(node);
}

}  // namespace meridex
