/*
 * Checks ignored_rest_advice against a table of statements, ignored rests and statement ends. The
 * table has a case for each kind of advice, plus cases that must fall through to the general rule.
 * A failure names the statement and the rest.
 */
#include "definitions/rest_of_line.h"

#include <gtest/gtest.h>

namespace meridex {

namespace {

struct AdviceCase {
  const char* statement;
  const char* rest;
  StatementEnd end;
  const char* advice;
};

TEST(RestOfLine, AdviceFitsWhatWasIgnored) {
  // 2E5 is written out in fixed notation as 200000. A bare "e" has no exponent digits. "&&" leaves
  // nothing to combine, so no sum is offered.
  const AdviceCase cases[] = {
      {"big = 2", "E5", StatementEnd::EXPRESSION, "numbers have no exponent: write 200000 for 2E5"},
      {"tiny = 2.5", "e-2 * x", StatementEnd::EXPRESSION, "numbers have no exponent: write 0.025 for 2.5e-2"},
      // Not an exponent: a name after a number.
      {"n = 2", "e", StatementEnd::EXPRESSION, "write one statement per line, with an operator between two operands"},
      {"on = a > 0", "|| b > 0", StatementEnd::EXPRESSION,
       "there is no \"|\" (and \"or\" cannot be evaluated): add the conditions, (a > 0) + (b > 0) > 0"},
      {"on = a > 0", "&&", StatementEnd::EXPRESSION,
       "write one statement per line, with an operator between two operands"},
      {"in = 0 < x", "< 1", StatementEnd::EXPRESSION,
       "comparisons do not chain: multiply two of them, (a < b) * (b < c)"},
      {"p = (1 + 2)", ")", StatementEnd::EXPRESSION, "this \")\" has no \"(\""},
      {"t = \"red\"", "# the colour", StatementEnd::OTHER, "comments go in braces: { like this }"},
      {"v = v + 1, 2", "3", StatementEnd::START_VALUE, "a start value is a single number: write the number itself"},
      {"a = 1", "b = 2", StatementEnd::EXPRESSION,
       "write one statement per line, with an operator between two operands"},
  };
  for (const AdviceCase& c : cases)
    EXPECT_EQ(ignored_rest_advice(c.statement, c.rest, c.end), c.advice) << c.statement << " | " << c.rest;
}

}  // namespace

}  // namespace meridex
