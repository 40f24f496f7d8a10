#include "template/scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "definitions/symbols.h"
#include "driver/testing.h"
#include "expr/parser.h"

namespace {

// One scene's output for a template held in memory.
std::string scan(const std::string& text) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  char* output = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&output, &size);
  visit_symbols([](Symbol* symbol) { symbol->evaluated = false; });
  try {
    scan_template(in, out);
  } catch (...) {
    std::fclose(in);
    std::fclose(out);
    std::free(output);
    throw;
  }
  std::fclose(in);
  std::fclose(out);
  std::string result(output, size);
  std::free(output);
  return result;
}

void define(const char* name, const char* text) {
  Symbol* symbol = insert_symbol(name);
  lexer_begin(text);
  symbol->expression = parse_expression();
}

class Scanner : public testing::Test {
 protected:
  Scanner() {
    define("one", "1");
    define("zero", "0");
    define("neg", "-0");
    define("n", "n + 1");
    Symbol* text = insert_symbol("t");
    text->kind = SYM_STRING;
    text->text = "a b\t{c}";
    current_file_name = "s.pov";
  }
  InProcessRun run;
};

TEST_F(Scanner, CopiesAndSubstitutes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain\ntext\n", "plain\ntext\n"},
      {"v=@one@ t=@t@ @one@@one@", "v=1.000000 t=a b\t{c} 1.0000001.000000"},
      // The same symbol twice in a scene: computed once.
      {"@n@ @n@", "1.000000 1.000000"},
      // A block on its own lines leaves no trace.
      {"a\n&one\nin\n&\nb\n", "a\nin\nb\n"},
      {"a\n&zero\nin\n&\nb\n", "a\nb\n"},
      {"a\n&neg\nin\n&\nb\n", "a\nb\n"},
      // Nested blocks: an inner positive block stays out with its parent.
      {"&zero x &one y & z & w", "w"},
      {"&one x &zero y & z & w", "x z w"},
      // The character after a closing "&" is dropped.
      {"a & b", "a b"},
      {"a &1b", "a b"},
      {"a &_b &&c &@d &\ne", "a b c d e"},
      // An "@" in a left-out block opens nothing; an "&" there is a marker.
      {"&zero @one&one@ & & x", "x"},
      // Surplus closing "&" at depth 0 change nothing; an unclosed block
      // drops the rest.
      {"& & a", "a"},
      {"a &zero b", "a "},
      // CR before LF is not seen; other CRs pass.
      {"a\r\nb\rc\r", "a\nb\rc\r"},
      {"&one\r\nin\r\n&\r\n", "in\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(scan(text), expected) << text;
  // An unterminated "@" gives back every byte, a NUL included.
  EXPECT_EQ(scan(std::string("x @a\0b&zero", 11)), std::string("x @a\0b&zero", 11));
}

TEST_F(Scanner, CollectionStopsAt255Characters) {
  std::string long_text(255, 'q');
  // 255 characters without "@": written back, and the next "@" opens a new marker.
  EXPECT_EQ(scan("@" + long_text + "@one@"), "@" + long_text + "1.000000");
  // A 300-letter name after "&": 255 form the name, the 256th is dropped.
  std::string name(255, 'k');
  define(name.c_str(), "1");
  EXPECT_EQ(scan("&" + name + "x" + std::string(44, 'y')), std::string(44, 'y'));
}

TEST_F(Scanner, ErrorsNameTheTemplateLine) {
  EXPECT_EQ(report_of([] { scan("a\n@no\nne@"); }), "\nno\nne\ns.pov: Symbol not defined on line 3\n");
  EXPECT_EQ(report_of([] { scan("@@"); }), "\n\ns.pov: Symbol not defined on line 1\n");
  // The line end that ends the name is read before the value is taken.
  EXPECT_EQ(report_of([] { scan("&zero\n&missing\nx&\n"); }),
            "\nmissing\ns.pov: Symbol not defined on line 3\n");
  EXPECT_EQ(report_of([] { scan("R&D"); }), "\nD\ns.pov: Symbol not defined on line 1\n");
  EXPECT_EQ(report_of([] { scan("&t\n"); }),
            "\nSymbol -t- could not be evaluated numerically\ns.pov: Syntax error on line 2\n");
  // Long plain runs, over several blocks of the reader, count their lines
  // too, copied or left out, with or without carriage returns.
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += std::string(i % 97, 'p') + (i % 3 ? "\n" : "\r\n");
  EXPECT_EQ(report_of([&] { scan(lines + "@missing@"); }),
            "\nmissing\ns.pov: Symbol not defined on line 3001\n");
  EXPECT_EQ(report_of([&] { scan("&zero\n" + lines + "&missing"); }),
            "\nmissing\ns.pov: Symbol not defined on line 3002\n");
}

}  // namespace
