/*
 * Tests the parser by rendering each tree as fully parenthesised text. It checks grouping by
 * precedence, which token is left current when parsing stops, the error reports with their line,
 * and the child-before-parent order of visit_expression.
 */
#include "expr/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing.h"

namespace meridex {

namespace {

// Symbols render by name, numbers with %g, and operators by their token_names entry; every unary
// and binary node is wrapped in parentheses so the grouping shows, e.g. "a + b * c" becomes "(a +
// (b * c))".
std::string render(const ExprNode* node) {
  switch (node->kind) {
    case NODE_SYMBOL:
      return node->name;
    case NODE_NUMBER: {
      char text[32];
      std::snprintf(text, sizeof text, "%g", node->value);
      return text;
    }
    case NODE_UNARY:
      return std::string("(") + token_names[static_cast<std::size_t>(node->op)] + " " + render(node->left) + ")";
    case NODE_BINARY:
      return "(" + render(node->left) + " " + token_names[static_cast<std::size_t>(node->op)] + " " + render(node->right) +
             ")";
  }
  // Reached only when kind holds none of the four enumerators.
  return "?";
}

// The tree of text and the token the parser stopped at.
std::string parse(const char* text) {
  ExprState S;
  lexer_begin(S, text);
  // Appending the current token's name after " | " records where parsing stopped, e.g. "x + 1 , 0"
  // stops at ",".
  std::string tree = render(parse_expression(S));
  return tree + " | " + token_names[static_cast<std::size_t>(S.lexer.token)];
}

TEST(Parser, BuildsTreesByPrecedenceAndStopsBeforeWhatFollows) {
  // "a < b < c" stops at the second < because comparisons do not chain, "a)" and "a 2" stop at the
  // first token that cannot follow, and "SIN(x)" yields the symbol SIN, so only the lower-case sin
  // is taken as the operator here.
  const std::pair<const char*, const char*> cases[] = {
      {"x + 1 , 0", "(x + 1) | ,"},
      {"x + 1", "(x + 1) | END OF BUFFER"},
      {"a + b * c", "(a + (b * c)) | END OF BUFFER"},
      {"a - b - c", "((a - b) - c) | END OF BUFFER"},
      {"2^3^2", "((2 ^ 3) ^ 2) | END OF BUFFER"},
      {"-2^2", "((- 2) ^ 2) | END OF BUFFER"},
      {"2^-1", "(2 ^ (- 1)) | END OF BUFFER"},
      {"sin x^2", "((SIN x) ^ 2) | END OF BUFFER"},
      {"sin x + 1", "((SIN x) + 1) | END OF BUFFER"},
      {"sin(x)", "(SIN x) | END OF BUFFER"},
      {"sin sin -x", "(SIN (SIN (- x))) | END OF BUFFER"},
      {"--x", "(- (- x)) | END OF BUFFER"},
      {"a or b and c", "(a OR (b AND c)) | END OF BUFFER"},
      {"a % b * c", "((a % b) * c) | END OF BUFFER"},
      {"a < b or c", "(a < (b OR c)) | END OF BUFFER"},
      {"a < b < c", "(a < b) | <"},
      {"(a < b) < c", "((a < b) < c) | END OF BUFFER"},
      {"a = b", "(a = b) | END OF BUFFER"},
      {"a != b >= c", "(a <> b) | >="},
      {"a)", "a | )"},
      {"a 2", "a | Number"},
      {"SIN(x)", "SIN | ("},
      {"num_scenes * 2", "(num_scenes * 2) | END OF BUFFER"},
      {"rnd cur_scene", "(RND cur_scene) | END OF BUFFER"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text), expected) << text;
}

TEST(Parser, ReportsMissingParenthesisAndInvalidExpressionWithTheLine) {
  ExprState S;
  S.where = {"p.var", 4};
  const std::pair<const char*, const char*> cases[] = {
      {"", "Invalid expression"},        {"()", "Invalid expression"},
      {"sin", "Invalid expression"},     {"rnd\n", "Invalid expression"},
      {"* 2", "Invalid expression"},     {"a + or", "Invalid expression"},
      {"\"t\"", "Invalid expression"},   {"# f", "Invalid expression"},
      {"_a", "Invalid expression"},      {",", "Invalid expression"},
      {"(a", "Missing right parenthesis"}, {"(a b)", "Missing right parenthesis"},
  };
  for (const auto& c : cases) {
    const char* text = c.first;
    EXPECT_EQ(report_of([&] {
                // The same S is used for every case; lexer_begin starts the lexer again on each
                // new text.
                lexer_begin(S, text);
                parse_expression(S);
              }),
              std::string("\n") + text + "\np.var: " + c.second + " on line 4\n")
        << text;
  }
}

TEST(Parser, VisitsChildrenBeforeTheirParent) {
  ExprState S;
  lexer_begin(S, "a + b * c");
  std::string seen;
  visit_expression(parse_expression(S), [&](ExprNode* node) {
    // Binary nodes have no name, so their operator's token name is appended; the post-order visit
    // of "a + b * c" gives "abc*+".
    seen += node->kind == NODE_SYMBOL ? node->name : token_names[static_cast<std::size_t>(node->op)];
  });
  EXPECT_EQ(seen, "abc*+");
}

}  // namespace

}  // namespace meridex
