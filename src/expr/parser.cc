/*
 * Builds expression trees by recursive descent over the lexer's tokens, with one function for each
 * precedence level. parse_expression allows at most one comparison between two sums. Sums join
 * terms with +, - or OR, terms join powers with *, /, AND or %, powers join primaries with ^, and
 * primaries are symbols, numbers, prefix operators or parenthesised expressions. Each loop is
 * left-associative, ^ included. Nodes live in S.nodes, and each level stops at the first token it
 * does not take, leaving that token current for its caller.
 */
#include "expr/parser.h"

namespace meridex {

namespace {

// Appends a default node to S.nodes and sets its kind; the deque keeps the returned pointer valid
// as later nodes are appended.
ExprNode* new_node(ExprState& S, ExprNodeKind kind) {
  ExprNode* node = &S.nodes.emplace_back();
  node->kind = kind;
  return node;
}

// Takes the current token as the operator and left as the left child, then consumes the operator;
// the caller must set right afterwards.
ExprNode* binary(ExprState& S, ExprNode* left) {
  ExprNode* node = new_node(S, NODE_BINARY);
  node->op = S.lexer.token;
  node->left = left;
  next_token(S);
  return node;
}

ExprNode* parse_primary(ExprState& S) {
  ExprNode* node;
  switch (S.lexer.token) {
    case TOK_IDENTIFIER:
    case TOK_NUMSCENE:
      node = new_node(S, NODE_SYMBOL);
      node->name = S.lexer.text;
      next_token(S);
      return node;
    case TOK_NUMBER:
      node = new_node(S, NODE_NUMBER);
      node->value = S.lexer.value;
      next_token(S);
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
      // A prefix operator takes exactly one primary.
      node = new_node(S, NODE_UNARY);
      node->op = S.lexer.token;
      next_token(S);
      // The operand is a primary, not a power, so "-2^2" groups as ((-2)^2) and "sin x + 1" as
      // ((sin x) + 1).
      node->left = parse_primary(S);
      return node;
    case TOK_LPAREN:
      next_token(S);
      node = parse_expression(S);
      // The inner expression must end at ")"; in "(a b)" it stops at b, which raises the
      // missing-parenthesis error.
      if (S.lexer.token != TOK_RPAREN) raise(S.where, ERR_MISSING_PARENTHESIS, S.lexer.line);
      next_token(S);
      return node;
    default:
      raise(S.where, ERR_INVALID_EXPRESSION, S.lexer.line);
  }
}

ExprNode* parse_power(ExprState& S) {
  ExprNode* left = parse_primary(S);
  // A loop rather than recursion makes ^ left-associative: "2^3^2" gives ((2^3)^2).
  while (S.lexer.token == TOK_POWER) {
    left = binary(S, left);
    left->right = parse_primary(S);
  }
  return left;
}

ExprNode* parse_term(ExprState& S) {
  ExprNode* left = parse_power(S);
  // The loop variable is read again from the lexer after each operand, so the loop ends at the
  // first token that is not one of these four operators.
  for (TokenType t = S.lexer.token;
       t == TOK_TIMES || t == TOK_DIVIDE || t == TOK_AND || t == TOK_PERCENT;
       t = S.lexer.token) {
    left = binary(S, left);
    left->right = parse_power(S);
  }
  return left;
}

ExprNode* parse_sum(ExprState& S) {
  ExprNode* left = parse_term(S);
  for (TokenType t = S.lexer.token; t == TOK_PLUS || t == TOK_MINUS || t == TOK_OR;
       t = S.lexer.token) {
    left = binary(S, left);
    left->right = parse_term(S);
  }
  return left;
}

}  // namespace

void lexer_begin(ExprState& S, std::string_view text) { lexer_begin(S.lexer, S.where, text); }

void next_token(ExprState& S) { next_token(S.lexer, S.where); }

ExprNode* parse_expression(ExprState& S) {
  ExprNode* left = parse_sum(S);
  switch (S.lexer.token) {
    case TOK_EQUAL:
    case TOK_LESS:
    case TOK_GREATER:
    case TOK_NOT_EQUAL:
    case TOK_LESS_EQUAL:
    case TOK_GREATER_EQUAL: {
      // Comparisons do not chain: a second one ends the expression.
      ExprNode* node = binary(S, left);
      node->right = parse_sum(S);
      return node;
    }
    default:
      return left;
  }
}

}  // namespace meridex
