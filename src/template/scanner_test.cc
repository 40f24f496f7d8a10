#include "template/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "definitions/builtins.h"
#include "reference_scanner.h"

namespace meridex {

namespace {

void define(Definitions& S, const char* name, const char* text) {
  Symbol& symbol = insert_symbol(S, name);
  lexer_begin(S, text);
  symbol.expression = parse_expression(S);
}

class Scanner : public testing::Test {
 protected:
  Scanner() {
    define(S, "one", "1");
    define(S, "zero", "0");
    define(S, "neg", "-0");
    define(S, "n", "n + 1");
    Symbol& text = insert_symbol(S, "t");
    text.kind = SYM_STRING;
    text.text = "a b\t{c}";
    S.where.file = "s.pov";
  }
  // One scene's output, from memory and streamed in blocks: both must agree.
  std::string scan(const std::string& text) {
    std::vector<double> before;
    for (Symbol& symbol : S.symbols.all()) before.push_back(symbol.value);
    Pass in_memory = tool_pass(S, text, Template::MEMORY_LIMIT);
    std::size_t i = 0;
    for (Symbol& symbol : S.symbols.all()) symbol.value = before[i++];
    Pass streamed = tool_pass(S, text, 0);
    EXPECT_EQ(in_memory.report, streamed.report);
    EXPECT_EQ(in_memory.output, streamed.output);
    if (!in_memory.report.empty()) throw in_memory.report;
    return in_memory.output;
  }
  std::string report_of_scan(const std::string& text) {
    try {
      scan(text);
    } catch (const std::string& report) {
      return report;
    }
    return "(returned)";
  }
  Definitions S;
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
  define(S, name.c_str(), "1");
  EXPECT_EQ(scan("&" + name + "x" + std::string(44, 'y')), std::string(44, 'y'));
}

TEST_F(Scanner, ErrorsNameTheTemplateLine) {
  EXPECT_EQ(report_of_scan(("a\n@no\nne@")), "\nno\nne\ns.pov: Symbol not defined on line 3\n");
  EXPECT_EQ(report_of_scan(("@@")), "\n\ns.pov: Symbol not defined on line 1\n");
  // The line end that ends the name is read before the value is taken.
  EXPECT_EQ(report_of_scan(("&zero\n&missing\nx&\n")),
            "\nmissing\ns.pov: Symbol not defined on line 3\n");
  EXPECT_EQ(report_of_scan(("R&D")), "\nD\ns.pov: Symbol not defined on line 1\n");
  EXPECT_EQ(report_of_scan(("&t\n")),
            "\nSymbol -t- could not be evaluated numerically\ns.pov: Syntax error on line 2\n");
  // Long plain runs, over several blocks of the reader, count their lines
  // too, copied or left out, with or without carriage returns.
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += std::string(static_cast<std::size_t>(i % 97), 'p') + (i % 3 ? "\n" : "\r\n");
  EXPECT_EQ(report_of_scan((lines + "@missing@")),
            "\nmissing\ns.pov: Symbol not defined on line 3001\n");
  EXPECT_EQ(report_of_scan(("&zero\n" + lines + "&missing")),
            "\nmissing\ns.pov: Symbol not defined on line 3002\n");
}

// Whether a warning arose is known even when none is printed.
TEST_F(Scanner, WarningsAriseWhenQuietToo) {
  S.warnings.quiet = true;
  EXPECT_EQ(scan("a @one@ &one b & c"), "a 1.000000 b c");
  EXPECT_FALSE(S.warnings.arose);
  EXPECT_EQ(scan("a & b"), "a b");
  EXPECT_TRUE(S.warnings.arose);
}

// A streamed template is read afresh for every scene: each scene follows
// the file as it is when the scene starts.
TEST_F(Scanner, StreamedTemplateFollowsTheFileWhenItChanges) {
  File file(std::tmpfile());
  const int fd = fileno(file.get());
  Template pass(Descriptor(::dup(fd)), 0, 16);
  std::string written;
  auto scene = [&](const std::string& text) {
    if (text != written &&
        (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())))
      ADD_FAILURE() << "cannot write the template";
    written = text;
    clear_evaluated(S);
    File out(std::tmpfile());
    {
      Output output(fileno(out.get()));
      pass.scan(S, output);
    }
    std::string bytes(static_cast<std::size_t>(std::ftell(out.get())), '\0');
    std::rewind(out.get());
    if (std::fread(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) ADD_FAILURE() << "cannot read";
    return bytes;
  };
  const std::string first = "x=@one@ &zero hidden & t=@t@ and a long line after it\n";
  const std::string second = "@t@ | &one shown & | @one@@one@ with other bytes and stops here\n";
  EXPECT_EQ(scene(first), "x=1.000000 t=a b\t{c} and a long line after it\n");
  EXPECT_EQ(scene(first), "x=1.000000 t=a b\t{c} and a long line after it\n");
  EXPECT_EQ(scene(second), "a b\t{c} | shown | 1.0000001.000000 with other bytes and stops here\n");
  EXPECT_EQ(scene(second), "a b\t{c} | shown | 1.0000001.000000 with other bytes and stops here\n");
}

// Random templates weighted towards what the pass must look at: markers,
// line ends, carriage returns, letters, known and unknown names, long names.
std::string random_template(std::mt19937& random, std::size_t size) {
  static const char* const pieces[] = {
      "@", "&", "\r", "\n", "\r\n", " ", "a", "Z", "_", "1", "@one@", "@zero@", "@n@",
      "&one", "&zero", "&n", "&neg", "& ", "&\n", "@t@", "x", "\0", "\xff", "@@", "&zero\n",
  };
  std::string text;
  while (text.size() < size) {
    const auto pick = random() % 40;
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

TEST(PassAgainstReference, MatchesOnRandomTemplatesInMemoryAndStreamed) {
  Definitions S;
  S.where.file = "r.pov";
  const std::pair<const char*, const char*> definitions[] = {
      {"one", "1"}, {"zero", "0"}, {"neg", "-1"}, {"n", "n + 1"}, {"aaa", "0"}, {"b", "2"}, {"odd", "n % 2"}};
  for (const auto& [name, definition] : definitions) define(S, name, definition);
  Symbol& text = insert_symbol(S, "t");
  text.kind = SYM_STRING;
  text.text = "text";
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::string input = random_template(random, random() % 2 ? random() % 200 : random() % 150000);
    // Blocks of the reader end at every offset across the rounds.
    if (round % 7 == 0) input.insert(0, static_cast<std::size_t>(round % 65536 + 1), 'q');
    // n counts its computations, and blocks on odd open and close by turns;
    // every run of scenes starts from the same value.
    constexpr std::size_t scenes = 3;
    std::vector<Pass> expected;
    S.symbols.find("n")->value = 0.0;
    for (std::size_t scene = 0; scene < scenes; ++scene) expected.push_back(reference_pass(S, input));
    // Held with its index; held and searched (small blocks leave room for
    // the index of a template with few stops only); streamed in large
    // blocks; streamed in small ones.
    const std::size_t small = 1 + static_cast<std::size_t>(round) % 97;
    for (const ToolSetup& setup : {ToolSetup{Template::MEMORY_LIMIT, Template::BLOCK_SIZE},
                                   ToolSetup{Template::MEMORY_LIMIT, small}, ToolSetup{0, Template::BLOCK_SIZE},
                                   ToolSetup{0, small}}) {
      S.symbols.find("n")->value = 0.0;
      const std::vector<Pass> actual = tool_passes(S, input, setup, scenes);
      for (std::size_t scene = 0; scene < scenes; ++scene) {
        const std::string where = "round " + std::to_string(round) + ", limit " + std::to_string(setup.memory_limit) +
                                  ", blocks of " + std::to_string(setup.block_size) + ", scene " +
                                  std::to_string(scene);
        ASSERT_EQ(actual[scene].report, expected[scene].report) << where;
        ASSERT_TRUE(actual[scene].output == expected[scene].output)
            << where << ", sizes " << actual[scene].output.size() << " and " << expected[scene].output.size();
      }
    }
  }
}

}  // namespace

}  // namespace meridex
