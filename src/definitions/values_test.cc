/*
 * Tests the lazy evaluator through its public calls: helpers parse text into an expression tree,
 * define symbols with an old value, and compare results as written output text or as error
 * reports. Within one scene a symbol is computed only on its first request, so tests clear a
 * symbol's evaluated flag by hand to stand for the next scene. Cycles, operand order, number
 * files, deep chains and undefined symbols each get a test.
 */
#include "definitions/values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/number_form.h"
#include "testing.h"

namespace meridex {

namespace {

// lexer_begin must come first so that parse_expression reads this text.
ExprNode* parse(Definitions& S, const char* text) {
  lexer_begin(S, text);
  return parse_expression(S);
}

// The written form of text's value, as it would appear in an output file.
std::string value_of(Definitions& S, const char* text) { return format_number(evaluate(S, parse(S, text))); }

// start becomes the symbol's old value, which its own expression reads when it names itself (see
// the v * 2 test).
Symbol* define(Definitions& S, const char* name, const char* text, double start = 0.0) {
  Symbol* symbol = &insert_symbol(S, name);
  symbol->expression = parse(S, text);
  symbol->value = start;
  return symbol;
}

// Each pair is an expression and its expected written form; one Definitions serves every case
// because none names a symbol.
TEST(Evaluator, OperatorsAndFunctions) {
  Definitions S;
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
  // The streamed text names the failing case.
  for (const auto& [text, written] : cases) EXPECT_EQ(value_of(S, text), written) << text;
}

TEST(Evaluator, SymbolsAreComputedOncePerSceneAndReadTheirOldValueInside) {
  Definitions S;
  // v reads its old value 1 inside its own expression, so the first request gives 1 * 2 = 2; after
  // the flag is cleared it gives 2 * 2 = 4.
  Symbol* v = define(S, "v", "v * 2", 1.0);
  EXPECT_EQ(symbol_value(S, "v"), 2.0);
  EXPECT_EQ(symbol_value(S, "v"), 2.0);  // same scene: not computed again
  v->evaluated = false;
  EXPECT_EQ(symbol_value(S, "v"), 4.0);
}

TEST(Evaluator, CycleDependsOnWhichSymbolIsAskedFirst) {
  Definitions S;
  Symbol* a = define(S, "a", "b + 1");
  Symbol* b = define(S, "b", "a + 1");
  // Asking a asks b, and b reads a's old value 0, so b = 1 and a = 1 + 1 = 2.
  EXPECT_EQ(symbol_value(S, "a"), 2.0);
  EXPECT_EQ(b->value, 1.0);
  a->evaluated = b->evaluated = false;
  // Now b is asked first: a is computed from b's old value 1.
  EXPECT_EQ(symbol_value(S, "b"), 3.0);
  // a, asked inside b, is computed from b's old value 1, giving 2, and then b = 2 + 1 = 3.
  EXPECT_EQ(a->value, 2.0);
}

TEST(Evaluator, LeftOperandIsAskedBeforeTheRight) {
  Definitions S;
  // n reads its old value 0, so n = 1, first = 1 and second = 10, giving 11; were n computed again
  // for second, it would be 2 and the sum 21.
  define(S, "n", "n + 1");
  define(S, "first", "n");
  define(S, "second", "n * 10");
  // n is computed once, at its first request, and shared by both operands.
  EXPECT_EQ(value_of(S, "first + second"), "11.000000");
}

TEST(Evaluator, ErrorsNameTheSymbolOrOperator) {
  Definitions S;
  // S.where supplies the file and line that close every report; each expected text is the detail,
  // then the fixed message.
  S.where = {"t.pov", 3};
  // A text symbol used in arithmetic fails with the syntax error, naming the text symbol, not u;
  // and and or parse but are reported as unsupported.
  Symbol* t = &insert_symbol(S, "t");
  t->kind = SYM_STRING;
  t->text = "hello";
  define(S, "u", "t * 2");
  define(S, "c", "1 and 2");
  define(S, "d", "1 or 2");
  EXPECT_EQ(report_of([&] { symbol_value(S, "u"); }),
            "\nSymbol -t- could not be evaluated numerically\nt.pov: Syntax error on line 3\n");
  EXPECT_EQ(report_of([&] { symbol_value(S, "c"); }), "\nAND\nt.pov: Unsupported function on line 3\n");
  EXPECT_EQ(report_of([&] { symbol_value(S, "d"); }), "\nOR\nt.pov: Unsupported function on line 3\n");
  EXPECT_EQ(report_of([&] { symbol_value(S, "nothing"); }),
            "\nnothing\nt.pov: Symbol not defined on line 3\n");
}

TEST(Evaluator, NumberFileGivesOneNumberPerComputationAndThenKeepsTheLast) {
  Definitions S;
  Symbol* f = &insert_symbol(S, "f");
  f->kind = SYM_FILE;
  static char data[] = "1\r\n2\n 3\n";
  // The size leaves out the terminating zero. The lines end in CR LF, in LF, and start with a
  // blank; each cleared flag reads one more number, a second request in the same scene repeats it,
  // and after the third number the last one is kept.
  f->number_file.reset(fmemopen(data, sizeof data - 1, "r"));
  std::string seen;
  for (int scene = 0; scene < 5; ++scene) {
    f->evaluated = false;
    seen += format_number(symbol_value(S, "f")) + " ";
    seen += format_number(symbol_value(S, "f")) + ";";
  }
  EXPECT_EQ(seen,
            "1.000000 1.000000;2.000000 2.000000;3.000000 3.000000;3.000000 3.000000;"
            "3.000000 3.000000;");
}

// "a" and 7 give "a7": the names of chains of definitions.
std::string numbered(const char* stem, int i) { return stem + std::to_string(i); }

TEST(Evaluator, LongChainsOfSymbolsDoNotExhaustTheStack) {
  Definitions S;
  const int length = 200000;
  // Each a_i is a_(i+1) + 1 and the last is 1, so a0 = 200000 + 1.
  for (int i = 0; i < length; ++i) define(S, numbered("a", i).c_str(), (numbered("a", i + 1) + " + 1").c_str());
  define(S, numbered("a", length).c_str(), "1");
  EXPECT_EQ(symbol_value(S, "a0"), length + 1.0);
}

TEST(Evaluator, DeepChainsTakeTheSameStepsInTheSameOrder) {
  // Deep enough to be computed partly by recursion and partly on the
  // stacks. In each link p - q is 1 only when p is asked before q (p then
  // computes q from p's old value), and the link reads its own old value.
  Definitions S;
  const int length = 1000;
  for (int i = 0; i < length; ++i) {
    const std::string a = numbered("a", i), p = numbered("p", i), q = numbered("q", i);
    // Asked left to right, a_(i+1) comes first, then p_i, which asks q_i; q_i reads p_i's old
    // value 0, so q_i = 1, p_i = 2 and p_i - q_i = 1; a_i adds its own old value i.
    define(S, a.c_str(), (numbered("a", i + 1) + " + (" + p + " - " + q + ") + " + a).c_str(), i);
    define(S, p.c_str(), (q + " + 1").c_str());
    define(S, q.c_str(), (p + " + 1").c_str());
  }
  define(S, numbered("a", length).c_str(), "0");
  double expected = 0;
  // The chain ends at 0, so a0 is the sum of 1 + i over every link: 1000 + 499500 = 500500.
  for (int i = 0; i < length; ++i) expected += 1 + i;
  EXPECT_EQ(symbol_value(S, "a0"), expected);
}

TEST(Evaluator, ASymbolEnteredButNeverDefinedIsNotDefined) {
  Definitions S;
  S.where = {"t.pov", 2};
  // insert_symbol alone gives a symbol with no expression, reported as not defined, also when
  // reached through another symbol, with its own name as the detail.
  insert_symbol(S, "half");
  EXPECT_EQ(report_of([&] { symbol_value(S, "half"); }), "\nhalf\nt.pov: Symbol not defined on line 2\n");
  define(S, "uses", "half + 1");
  EXPECT_EQ(report_of([&] { symbol_value(S, "uses"); }), "\nhalf\nt.pov: Symbol not defined on line 2\n");
}

}  // namespace

}  // namespace meridex
