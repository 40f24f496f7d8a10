#include "expr/parser.h"

#include <deque>

#include "driver/errors.h"

namespace {

// A deque keeps node addresses stable as it grows.
std::deque<ExprNode> expression_nodes;

ExprNode* binary(TokenType op, ExprNode* left) {
  ExprNode* node = new_node();
  node->kind = NODE_BINARY;
  node->op = op;
  node->left = left;
  return node;
}

ExprNode* parse_primary() {
  ExprNode* node;
  switch (current_token) {
    case TOK_IDENTIFIER:
    case TOK_NUMSCENE:
      node = new_node();
      node->kind = NODE_SYMBOL;
      node->name = token_text;
      next_token();
      return node;
    case TOK_NUMBER:
      node = new_node();
      node->kind = NODE_NUMBER;
      node->value = token_value;
      next_token();
      return node;
    case TOK_PLUS:
    case TOK_MINUS:
    case TOK_SIN:
    case TOK_COS:
    case TOK_TAN:
    case TOK_EXP:
    case TOK_LOG:
    case TOK_RND:
    case TOK_ATAN:
    case TOK_ASIN:
    case TOK_ACOS:
      // A prefix operator takes exactly one primary; nesting is bounded by
      // the length of a line.
      node = new_node();
      node->kind = NODE_UNARY;
      node->op = current_token;
      next_token();
      node->left = parse_primary();
      return node;
    case TOK_LPAREN:
      next_token();
      node = parse_expression();
      if (current_token != TOK_RPAREN) report_error(ERR_MISSING_PARENTHESIS, lexer_line());
      next_token();
      return node;
    default:
      report_error(ERR_INVALID_EXPRESSION, lexer_line());
  }
}

ExprNode* parse_power() {
  ExprNode* left = parse_primary();
  while (current_token == TOK_POWER) {
    left = binary(current_token, left);
    next_token();
    left->right = parse_primary();
  }
  return left;
}

ExprNode* parse_term() {
  ExprNode* left = parse_power();
  while (current_token == TOK_TIMES || current_token == TOK_DIVIDE || current_token == TOK_AND ||
         current_token == TOK_PERCENT) {
    left = binary(current_token, left);
    next_token();
    left->right = parse_power();
  }
  return left;
}

ExprNode* parse_sum() {
  ExprNode* left = parse_term();
  while (current_token == TOK_PLUS || current_token == TOK_MINUS || current_token == TOK_OR) {
    left = binary(current_token, left);
    next_token();
    left->right = parse_term();
  }
  return left;
}

}  // namespace

ExprNode* new_node() { return &expression_nodes.emplace_back(); }

void clear_expressions() { expression_nodes.clear(); }

ExprNode* parse_expression() {
  ExprNode* left = parse_sum();
  switch (current_token) {
    case TOK_EQUAL:
    case TOK_LESS:
    case TOK_GREATER:
    case TOK_NOT_EQUAL:
    case TOK_LESS_EQUAL:
    case TOK_GREATER_EQUAL: {
      // Comparisons do not chain: a second one ends the expression.
      ExprNode* node = binary(current_token, left);
      next_token();
      node->right = parse_sum();
      return node;
    }
    default:
      return left;
  }
}

void visit_expression(ExprNode* node, NodeVisitor visit) {
  if (node == nullptr) return;
  visit_expression(node->left, visit);
  visit_expression(node->right, visit);
  visit(node);
}
