// The straightforward scanner, one byte at a time, kept as the reference that
// the block scanner must match byte for byte, errors included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "definitions/symbols.h"
#include "driver/testing.h"
#include "expr/parser.h"
#include "template/scanner.h"

#include <cstdint>
#include <string>

#include "driver/errors.h"
#include "expr/evaluator.h"
#include "template/substitute.h"

namespace {

constexpr std::size_t MARKER_TEXT_MAX = 255;

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(int c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Every template byte comes through here, so line counting and the dropping
// of a carriage return before a newline happen in exactly one place.
int read_char(std::FILE* in) {
  int c = std::getc(in);
  if (c == '\r') {
    int next = std::getc(in);
    if (next == '\n')
      c = '\n';
    else if (next != EOF)
      std::ungetc(next, in);
  }
  if (c == '\n') ++current_line;
  // A read error would otherwise look like an end that never comes.
  if (c == EOF && std::ferror(in)) report_error(ERR_FILE_SYSTEM, current_file_name);
  return c;
}

// A value goes through the tool's own writer and is handed to the file at
// once, so the bytes stay in order with the reference's own writes.
void write_value(std::FILE* out, const std::string& name) {
  static Output output;
  output.file = out;
  output.used = 0;
  write_symbol(output, name);
  flush(output);
}

void scan_template_reference(std::FILE* in, std::FILE* out) {
  // 64 bits: nesting deeper than this would take more template than exists.
  std::int64_t skip_depth = 0;
  std::string name;
  current_line = 1;
  while (!std::feof(in)) {
    int c = read_char(in);
    if (c == '@') {
      if (skip_depth > 0) continue;  // dropped; what follows is plain text
      name.clear();
      bool closed = false;
      for (;;) {
        int ch = read_char(in);
        if (ch == EOF) break;
        if (ch == '@') {
          closed = true;
          break;
        }
        name.push_back(static_cast<char>(ch));
        if (name.size() == MARKER_TEXT_MAX) break;
      }
      if (closed) {
        write_value(out, name);
      } else {
        // Not a marker after all: give back every byte collected.
        std::fputc('@', out);
        std::fwrite(name.data(), 1, name.size(), out);
      }
    } else if (c == '&') {
      int d = read_char(in);  // consumed whatever it is
      if (is_letter(d)) {
        name.assign(1, static_cast<char>(d));
        for (;;) {
          // The character that ends the name is dropped.
          int ch = read_char(in);
          if (name.size() == MARKER_TEXT_MAX || !is_name_char(ch)) break;
          name.push_back(static_cast<char>(ch));
        }
        // Taken even inside a left-out block, so its effects happen there too.
        double value = symbol_value(name);
        if (value <= 0.0 || skip_depth > 0) ++skip_depth;
      } else if (skip_depth > 0) {
        --skip_depth;
      }
    } else if (c != EOF && skip_depth == 0) {
      std::fputc(c, out);
    }
  }
}

// What one pass gives: the output and, if the run ended, its report.
struct Pass {
  std::string output;
  std::string report;
};

Pass run_pass(void (*scanner)(std::FILE*, std::FILE*), const std::string& text) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  visit_symbols([](Symbol* symbol) { symbol->evaluated = false; });
  Pass pass;
  pass.report = report_of([&] { scanner(in, out); });
  std::fflush(out);
  std::rewind(out);
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) pass.output.append(chunk, n);
  std::fclose(in);
  std::fclose(out);
  return pass;
}

// Random templates weighted towards what the scanner must look at: markers,
// line ends, carriage returns, letters, known and unknown names, long names.
std::string random_template(std::mt19937& random, std::size_t size) {
  static const char* const pieces[] = {
      "@", "&", "\r", "\n", "\r\n", " ", "a", "Z", "_", "1", "@one@", "@zero@", "@n@",
      "&one", "&zero", "&n", "&neg", "& ", "&\n", "@t@", "x", "\0", "\xff", "@@", "&zero\n",
  };
  std::string text;
  while (text.size() < size) {
    std::uint32_t pick = random() % 40;
    if (pick < std::size(pieces)) {
      const char* piece = pieces[pick];
      text.append(piece, piece[0] == 0 ? 1 : std::strlen(piece));
    } else if (pick < 30) {
      text.append(random() % 300, static_cast<char>('a' + random() % 3));
    } else {
      text.append(random() % 70000 < 100 ? 70000 : random() % 40, 'p');
    }
  }
  return text;
}

TEST(BlockScanner, MatchesTheReferenceOnRandomTemplates) {
  InProcessRun run;
  current_file_name = "r.pov";
  const std::pair<const char*, const char*> definitions[] = {
      {"one", "1"}, {"zero", "0"}, {"neg", "-1"}, {"n", "n + 1"}, {"aaa", "0"}, {"b", "2"}};
  for (const auto& [name, definition] : definitions) {
    Symbol* symbol = insert_symbol(name);
    lexer_begin(definition);
    symbol->expression = parse_expression();
  }
  Symbol* text = insert_symbol("t");
  text->kind = SYM_STRING;
  text->text = "text";
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::string input = random_template(random, random() % 2 ? random() % 200 : random() % 150000);
    // Blocks of the reader end at every offset across the rounds.
    if (round % 7 == 0) input.insert(0, round % 65536 + 1, 'q');
    // n counts its computations; both passes start from the same value.
    find_symbol("n")->value = 0.0;
    Pass expected = run_pass(scan_template_reference, input);
    find_symbol("n")->value = 0.0;
    Pass actual = run_pass(scan_template, input);
    ASSERT_EQ(actual.report, expected.report) << "round " << round;
    ASSERT_TRUE(actual.output == expected.output) << "round " << round << ", sizes "
                                                  << actual.output.size() << " and "
                                                  << expected.output.size();
  }
}

}  // namespace
