#pragma once
// Expression trees of the definition language and the recursive-descent
// parser that builds them from the lexer's tokens.

#include <cstdint>
#include <string>

#include "expr/lexer.h"

struct Symbol;

enum ExprNodeKind : std::int32_t { NODE_SYMBOL, NODE_BINARY, NODE_UNARY, NODE_NUMBER };

/// One node of an expression tree. Operators are the lexer's token types.
struct ExprNode {
  ExprNodeKind kind = NODE_NUMBER;
  std::string name;        // NODE_SYMBOL
  TokenType op = TOK_NONE;  // NODE_BINARY, NODE_UNARY
  double value = 0.0;      // NODE_NUMBER
  ExprNode* left = nullptr;
  ExprNode* right = nullptr;
  /// NODE_SYMBOL: the symbol once looked up; names never change after reading.
  Symbol* symbol = nullptr;
};

/// A new node, kept until clear_expressions; left and right are null.
ExprNode* new_node();
/// Frees every node; for tests and in-process runs that start afresh.
void clear_expressions();

/// Parses one expression starting at the current token and returns its root.
/// Leaves current the first token that does not continue the expression.
/// Errors 4 and 5 quote the line being lexed.
ExprNode* parse_expression();

using NodeVisitor = void (*)(ExprNode* node);
/// Calls visit for every node, children before their parent (left, right, node).
void visit_expression(ExprNode* node, NodeVisitor visit);
