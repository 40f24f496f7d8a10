/*
 * Tests the symbol table through Definitions. The tests cover an empty table, the visit order with
 * built-ins and a name holding a byte above 0x7F, and exact-match lookup. They also cover lookups
 * and ordering across many doublings of the index, and the report for entering a name twice,
 * including a built-in's name.
 */
#include "definitions/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definitions/builtins.h"
#include "testing.h"

namespace meridex {

namespace {

std::string visit_order(Definitions& S) {
  std::string seen;
  for (Symbol* symbol : S.symbols.in_name_order()) seen += symbol->name + " ";
  return seen;
}

TEST(Symbols, EmptyTableFindsNothingAndVisitsNothing) {
  Definitions S;
  EXPECT_EQ(S.symbols.find("x"), nullptr);
  EXPECT_EQ(visit_order(S), "");
}

TEST(Symbols, VisitsInAscendingUnsignedByteOrder) {
  Definitions S;
  create_builtin_symbols(S);
  EXPECT_EQ(visit_order(S), "cur_scene num_scenes x ");
  for (const char* name : {"ab", "a_b", "a1", "a.b", "a", "B", "\xe9t\xe9", "Z9"}) insert_symbol(S, name);
  // Uppercase precedes lowercase, and ".", digits and "_" fall between "a" and "ab" by byte value;
  // the byte 0xE9 exceeds every ASCII byte when compared as unsigned, so that name comes last.
  EXPECT_EQ(visit_order(S), "B Z9 a a.b a1 a_b ab cur_scene num_scenes x \xe9t\xe9 ");
}

TEST(Symbols, FindsExactNamesOnly) {
  Definitions S;
  Symbol* x = &insert_symbol(S, "x");
  EXPECT_EQ(S.symbols.find("x"), x);
  EXPECT_EQ(x->name, "x");
  EXPECT_EQ(x->value, 0.0);
  EXPECT_EQ(S.symbols.find("X"), nullptr);
  EXPECT_EQ(S.symbols.find("x "), nullptr);
  // An embedded NUL must not cut the compared name short and let it match "x".
  EXPECT_EQ(S.symbols.find(std::string("x\0y", 3)), nullptr);
  EXPECT_EQ(S.symbols.find(""), nullptr);
}

TEST(Symbols, FindsEveryNameAsTheTableGrows) {
  Definitions S;
  // Names that differ in one byte, inserted in descending order.
  std::vector<Symbol*> inserted;
  // A thousand insertions double the index repeatedly from 8 slots up to 2048, since 2 * 1000
  // exceeds 1024.
  for (int i = 999; i >= 0; --i) inserted.push_back(&insert_symbol(S, "v" + std::to_string(i)));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(S.symbols.find("v" + std::to_string(i)), inserted[static_cast<std::size_t>(999 - i)]);
  EXPECT_EQ(S.symbols.find("v1000"), nullptr);
  EXPECT_EQ(S.symbols.find("v"), nullptr);
  std::vector<std::string> seen;
  for (Symbol* symbol : S.symbols.in_name_order()) seen.push_back(symbol->name);
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // A name inserted after a visit appears in the next one.
  insert_symbol(S, "a");
  // In byte order "v1" precedes "v10", so "a" is followed by v0 and then v1.
  EXPECT_EQ(visit_order(S).substr(0, 7), "a v0 v1");
}

TEST(Symbols, SecondInsertOfANameIsError9) {
  Definitions S;
  S.where = {"d.var", 2};
  create_builtin_symbols(S);
  insert_symbol(S, "speed");
  // The report names the symbol, then the file and line taken from S.where.
  EXPECT_EQ(report_of([&] { insert_symbol(S, "speed"); }), "\nspeed\nd.var: Symbol redefined on line 2\n");
  EXPECT_EQ(report_of([&] { insert_symbol(S, "cur_scene"); }),
            "\ncur_scene\nd.var: Symbol redefined on line 2\n");
}

}  // namespace

}  // namespace meridex
