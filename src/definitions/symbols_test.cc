#include "definitions/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definitions/builtins.h"
#include "driver/testing.h"

namespace {

std::string visit_order() {
  static std::string seen;
  seen.clear();
  visit_symbols([](Symbol* symbol) { seen += symbol->name + " "; });
  return seen;
}

TEST(Symbols, EmptyTableFindsNothingAndVisitsNothing) {
  InProcessRun run;
  EXPECT_EQ(find_symbol("x"), nullptr);
  EXPECT_EQ(visit_order(), "");
}

TEST(Symbols, VisitsInAscendingUnsignedByteOrder) {
  InProcessRun run;
  create_builtin_symbols();
  EXPECT_EQ(visit_order(), "cur_scene num_scenes x ");
  for (const char* name : {"ab", "a_b", "a1", "a.b", "a", "B", "\xe9t\xe9", "Z9"}) insert_symbol(name);
  EXPECT_EQ(visit_order(), "B Z9 a a.b a1 a_b ab cur_scene num_scenes x \xe9t\xe9 ");
}

TEST(Symbols, FindsExactNamesOnly) {
  InProcessRun run;
  Symbol* x = insert_symbol("x");
  EXPECT_EQ(find_symbol("x"), x);
  EXPECT_EQ(x->name, "x");
  EXPECT_EQ(x->value, 0.0);
  EXPECT_EQ(find_symbol("X"), nullptr);
  EXPECT_EQ(find_symbol("x "), nullptr);
  EXPECT_EQ(find_symbol(std::string("x\0y", 3)), nullptr);
  EXPECT_EQ(find_symbol(""), nullptr);
}

TEST(Symbols, FindsEveryNameAsTheTableGrows) {
  InProcessRun run;
  // Names that differ in one byte, inserted in descending order.
  std::vector<Symbol*> inserted;
  for (int i = 999; i >= 0; --i) inserted.push_back(insert_symbol("v" + std::to_string(i)));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(find_symbol("v" + std::to_string(i)), inserted[999 - i]);
  EXPECT_EQ(find_symbol("v1000"), nullptr);
  EXPECT_EQ(find_symbol("v"), nullptr);
  static std::vector<std::string> seen;
  seen.clear();
  visit_symbols([](Symbol* symbol) { seen.push_back(symbol->name); });
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // A name inserted after a visit appears in the next one.
  insert_symbol("a");
  EXPECT_EQ(visit_order().substr(0, 7), "a v0 v1");
}

TEST(Symbols, SecondInsertOfANameIsError9) {
  InProcessRun run;
  current_file_name = "d.var";
  current_line = 2;
  create_builtin_symbols();
  insert_symbol("speed");
  EXPECT_EQ(report_of([] { insert_symbol("speed"); }), "\nspeed\nd.var: Symbol redefined on line 2\n");
  EXPECT_EQ(report_of([] { insert_symbol("cur_scene"); }),
            "\ncur_scene\nd.var: Symbol redefined on line 2\n");
}

}  // namespace
