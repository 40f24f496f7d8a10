/*
 * Checks that the template scanner records, for each output line, the template line it came from.
 * The cases cover left-out and kept blocks, values, texts and carriage returns. Each case runs
 * with a held, indexed template and with tiny streamed block sizes. Each run gets fresh
 * Definitions holding the symbols one, zero, t, e, r and c. tool_passes runs two scenes, and each
 * must give no report, the expected output and the expected runs.
 */
#include "template/line_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/builtins.h"
#include "reference_scanner.h"
#include "template/scanner.h"

namespace meridex {

// Lets gtest show a failing LineRun as {first_line, count, template_line} instead of raw bytes.
void PrintTo(const LineRun& run, std::ostream* out) {
  *out << "{" << run.first_line << ", " << run.count << ", " << run.template_line << "}";
}

namespace {

// Lexes the text and parses it as an expression into the named symbol, so a block marker like
// &zero reads its value.
void define(Definitions& S, const char* name, const char* text) {
  Symbol& symbol = insert_symbol(S, name);
  lexer_begin(S, text);
  symbol.expression = parse_expression(S);
}

struct MapCase {
  const char* what;
  std::string templ;
  std::string frame;
  std::vector<LineRun> lines;  // {first frame line, count, first template line}
};

TEST(LineRuns, NameTheTemplateLineOfEveryFrameLine) {
  const MapCase cases[] = {
      {"empty", "", "", {}},
      {"plain, last line unterminated", "a\nb\nc", "a\nb\nc", {{1, 3, 1}}},
      {"a block that removes lines above the error line", "#declare A = 1;\n&zero\nsphere {}\nbox {}\n&\nbad\nlast\n",
       "#declare A = 1;\nbad\nlast\n", {{1, 1, 1}, {2, 2, 6}}},
      {"a kept block's own lines are swallowed", "a\n&one\nin\n&\nb\n", "a\nin\nb\n", {{1, 1, 1}, {2, 1, 3}, {3, 1, 5}}},
      {"a left-out block joins two lines: the line of the first byte", "union { &zero\nsphere\n& }\nnext\n",
       "union { }\nnext\n", {{1, 1, 1}, {2, 1, 4}}},
      {"a line that begins with a value: the marker's line", "x\n&zero\ny\n& @one@ z\nw\n", "x\n1.000000 z\nw\n",
       {{1, 1, 1}, {2, 2, 4}}},
      {"an empty line after a left-out block", "a\n&zero\nb\n& @e@\nc\n", "a\n\nc\n", {{1, 1, 1}, {2, 2, 4}}},
      {"values and texts in a row", "@one@\n@t@ @one@\n@e@\n", "1.000000\na b 1.000000\n\n", {{1, 3, 1}}},
      {"CRLF lines and blocks", "a\r\n&zero\r\nb\r\n&\r\nc\r\nd\r\n", "a\nc\nd\n", {{1, 1, 1}, {2, 2, 5}}},
      // povray ends a line at a carriage return too; the template's lines
      // are counted by their line feeds.
      {"a lone carriage return ends a frame line", "a\rb\n&zero\nx\n&\nc\n", "a\rb\nc\n",
       {{1, 1, 1}, {2, 1, 1}, {3, 1, 5}}},
      {"a carriage return and a line feed end one line", "a\r\r\nb\n", "a\r\nb\n", {{1, 2, 1}}},
      {"a text with a carriage return", "@r@ z\nw\n", "x\ry z\nw\n", {{1, 1, 1}, {2, 2, 1}}},
      {"a text ending in a carriage return before a line feed", "@c@\nnext\n", "q\r\nnext\n", {{1, 2, 1}}},
      {"a carriage return before a left-out block", "x\r&zero\nq\n&\ny\n", "x\ry\n", {{1, 1, 1}, {2, 1, 4}}},
      {"an @ without its pair over lines is copied with them", "me@x\ny\n&zero\nz\n&\nw\n", "me@x\ny\n&zero\nz\n&\nw\n",
       {{1, 6, 1}}},
      {"a block left open drops the rest", "a\nb\n&zero\nc\n", "a\nb\n", {{1, 2, 1}}},
      {"nested blocks, the inner one left out", "a\n&one\nb\n&zero\nc\n&\nd\n&\ne\n", "a\nb\nd\ne\n",
       {{1, 1, 1}, {2, 1, 3}, {3, 1, 7}, {4, 1, 9}}},
  };
  // Held (indexed), and streamed in blocks small enough to cut every
  // marker and line end apart.
  const ToolSetup setups[] = {{Template::MEMORY_LIMIT, Template::BLOCK_SIZE, true},
                              {0, 1, true},
                              {0, 2, true},
                              {0, 3, true},
                              {0, 7, true}};
  for (const MapCase& c : cases) {
    for (const ToolSetup& setup : setups) {
      // Fresh for every case and setup, so that symbols and warning counts never carry over
      // between runs.
      Definitions S;
      define(S, "one", "1");
      define(S, "zero", "0");
      Symbol& text = insert_symbol(S, "t");
      text.kind = SYM_STRING;
      text.text = "a b";
      insert_symbol(S, "e").kind = SYM_STRING;
      // Texts holding a carriage return, so that output lines end where the template's lines do
      // not.
      for (const auto& [name, value] : {std::pair("r", "x\ry"), std::pair("c", "q\r")}) {
        Symbol& symbol = insert_symbol(S, name);
        symbol.kind = SYM_STRING;
        symbol.text = value;
      }
      S.where.file = "s.pov";
      S.warnings.quiet = true;
      // Two scenes: the second starts afresh.
      const std::vector<Pass> passes = tool_passes(S, c.templ, setup, 2);
      // The second scene must match the first exactly, which holds only if the runs are cleared
      // between scenes.
      for (const Pass& pass : passes) {
        EXPECT_EQ(pass.report, "") << c.what;
        EXPECT_EQ(pass.output, c.frame) << c.what << ", block size " << setup.block_size;
        EXPECT_EQ(pass.lines, c.lines) << c.what << ", block size " << setup.block_size;
      }
    }
  }
}

}  // namespace

}  // namespace meridex
