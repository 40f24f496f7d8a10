/*
 * Tests the expression evaluator in two ways: it parses a text, evaluates it and compares the
 * written number, or it defines symbols whose expressions refer to each other and asks for their
 * values. Each test first opens an InProcessRun. Symbols come from insert_symbol and get a parsed
 * expression and a starting value. The symbol cases fix the order of computation. A symbol is
 * computed once and then reused until its evaluated flag is cleared, and a reference to a symbol
 * that is being computed reads its previous value.
 */
#include "expr/evaluator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "definitions/symbols.h"
#include "driver/testing.h"
#include "expr/parser.h"
#include "template/number_form.h"

namespace {

// The lexer here is started with the text alone, and one whole expression is parsed from it.
ExprNode* parse(const char* text) {
  lexer_begin(text);
  return parse_expression();
}

// The written form of text's value, as it would appear in an output file.
std::string value_of(const char* text) { return format_number(evaluate(parse(text))); }

// start is the value the symbol holds before it is first computed, and that is what a reference
// back to it reads while it is being computed.
Symbol* define(const char* name, const char* text, double start = 0.0) {
  Symbol* symbol = insert_symbol(name);
  symbol->expression = parse(text);
  symbol->value = start;
  return symbol;
}

TEST(Evaluator, OperatorsAndFunctions) {
  InProcessRun run;
  // "rnd 1" and "rnd -1" are 16838/32767 and 15929/32767 written with six decimals. These are the
  // first draws that the random tests expect for seeds 1 and 0xffffffff.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2 * 3", "7.000000"},
      {"(2 < 3) + (3 < 2) + (2 = 2)", "2.000000"},
      {"1 <> 1", "0.000000"},
      {"1 != 2", "1.000000"},
      {"2 <= 2", "1.000000"},
      {"3 >= 4", "0.000000"},
      {"10 - 4 - 3", "3.000000"},
      {"7 % 3", "1.000000"},
      {"-7 % 3", "-1.000000"},
      {"7 % -3", "1.000000"},
      {"7.5 % 2", "1.500000"},
      {"7 % 0", "0.000000"},
      {"2 ^ 10", "1024.000000"},
      {"2 ^ -1", "0.500000"},
      {"2 ^ 3 ^ 2", "64.000000"},
      {"-2 ^ 2", "-nan"},
      {"(-2) ^ 2", "-nan"},
      {"0 ^ 2", "0.000000"},
      {"0 ^ -1", "infinity"},
      {"10 ^ 400", "infinity"},
      {"10 ^ -400", "0.000000"},
      {"log 0", "-infinity"},
      {"log (0 - 1)", "-nan"},
      {"log 1", "0.000000"},
      {"asin 2", "0.000000"},
      {"exp 710", "infinity"},
      {"sin 10000000000000000000", "nan"},
      {"-0", "-0.000000"},
      {"--3", "3.000000"},
      {"+3", "3.000000"},
      {"atan 1 * 4", "3.141593"},
      {"acos (0 - 1)", "3.141593"},
      {"cos 0 + tan 0", "1.000000"},
      {"rnd 1", "0.513871"},
      {"rnd 0.99", "0.000000"},
      {"rnd -0.99", "0.000000"},
      {"rnd -1", "0.486129"},
      {"rnd 100", "0.386425"},
      {"rnd (10 ^ 20)", "0.000000"},
      // Arithmetic faults carry on with the IEEE result.
      {"1 / 0", "infinity"},
      {"-1 / 0", "-infinity"},
      {"10^200 * 10^200", "infinity"},
  };
  // The failing text is streamed with the failure so that the case can be identified.
  for (const auto& [text, written] : cases) EXPECT_EQ(value_of(text), written) << text;
}

TEST(Evaluator, SymbolsAreComputedOncePerSceneAndReadTheirOldValueInside) {
  InProcessRun run;
  // v starts at 1 and doubles itself. The first request gives 1 * 2 = 2. After evaluated is
  // cleared, the next request gives 2 * 2 = 4.
  Symbol* v = define("v", "v * 2", 1.0);
  EXPECT_EQ(symbol_value("v"), 2.0);
  EXPECT_EQ(symbol_value("v"), 2.0);  // same scene: not computed again
  v->evaluated = false;
  EXPECT_EQ(symbol_value("v"), 4.0);
}

TEST(Evaluator, CycleDependsOnWhichSymbolIsAskedFirst) {
  InProcessRun run;
  // Both symbols start at 0. Asking for a computes b from a's old 0, so b = 1 and a = 1 + 1 = 2.
  Symbol* a = define("a", "b + 1");
  Symbol* b = define("b", "a + 1");
  EXPECT_EQ(symbol_value("a"), 2.0);
  EXPECT_EQ(b->value, 1.0);
  a->evaluated = b->evaluated = false;
  // Now b is asked first: a is computed from b's old value 1.
  EXPECT_EQ(symbol_value("b"), 3.0);
  EXPECT_EQ(a->value, 2.0);
}

TEST(Evaluator, LeftOperandIsAskedBeforeTheRight) {
  InProcessRun run;
  // n starts at 0 and computes to 1 the first time it is requested. first is 1 and second is 10,
  // so the sum is 11.
  define("n", "n + 1");
  define("first", "n");
  define("second", "n * 10");
  // n is computed once, at its first request, and shared by both operands.
  EXPECT_EQ(value_of("first + second"), "11.000000");
}

TEST(Evaluator, ErrorsNameTheSymbolOrOperator) {
  InProcessRun run;
  // Every report in this test takes its file name and line from these two globals.
  current_file_name = "t.pov";
  current_line = 3;
  Symbol* t = insert_symbol("t");
  t->kind = SYM_STRING;
  t->text = "hello";
  define("u", "t * 2");
  define("c", "1 and 2");
  define("d", "1 or 2");
  // Each report is a detail line, which names the symbol or operator, followed by the file, the
  // kind of error and the line.
  EXPECT_EQ(report_of([] { symbol_value("u"); }),
            "\nSymbol -t- could not be evaluated numerically\nt.pov: Syntax error on line 3\n");
  EXPECT_EQ(report_of([] { symbol_value("c"); }), "\nAND\nt.pov: Unsupported function on line 3\n");
  EXPECT_EQ(report_of([] { symbol_value("d"); }), "\nOR\nt.pov: Unsupported function on line 3\n");
  EXPECT_EQ(report_of([] { symbol_value("nothing"); }),
            "\nnothing\nt.pov: Symbol not defined on line 3\n");
}

TEST(Evaluator, NumberFileGivesOneNumberPerComputationAndThenKeepsTheLast) {
  InProcessRun run;
  Symbol* f = insert_symbol("f");
  f->kind = SYM_FILE;
  // The lines end in "\r\n", in "\n" and after a leading blank. sizeof data - 1 keeps the array's
  // terminating NUL out of the stream.
  static char data[] = "1\r\n2\n 3\n";
  f->number_file.reset(fmemopen(data, sizeof data - 1, "r"));
  std::string seen;
  for (int scene = 0; scene < 5; ++scene) {
    // Clearing evaluated starts a new scene. A second request in the same scene must give the same
    // number again, and once the file is used up the last number stays.
    f->evaluated = false;
    seen += format_number(symbol_value("f")) + " ";
    seen += format_number(symbol_value("f")) + ";";
  }
  EXPECT_EQ(seen,
            "1.000000 1.000000;2.000000 2.000000;3.000000 3.000000;3.000000 3.000000;"
            "3.000000 3.000000;");
}

TEST(Evaluator, LongChainsOfSymbolsDoNotExhaustTheStack) {
  InProcessRun run;
  // The chain runs a0 = a1 + 1 through a199999 = a200000 + 1, with a200000 = 1, so a0 must be
  // 200001. The test expects a chain this deep to finish.
  const int length = 200000;
  char name[32], text[32];
  for (int i = 0; i < length; ++i) {
    std::snprintf(name, sizeof name, "a%d", i);
    std::snprintf(text, sizeof text, "a%d + 1", i + 1);
    define(name, text);
  }
  std::snprintf(name, sizeof name, "a%d", length);
  define(name, "1");
  EXPECT_EQ(symbol_value("a0"), length + 1.0);
}

}  // namespace
