/*
 * Tests the lexer by cutting texts into tokens and writing out each token's display name.
 * Identifiers, quotes and the keywords from OR to ACOS are written with their text, and numbers
 * with their value. Further tests check two things. First, the last word's text and the last
 * number's value stay in place while later tokens are read. Second, a quoted text that is too long
 * or never closed raises the line-too-long error, with the whole line as its detail.
 */
#include "expr/lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing.h"

namespace meridex {

namespace {

// The tokens of text up to the end, words and texts with their text and
// numbers with their value.
std::string tokens_of(const char* text) {
  std::string out;
  Lexer lexer;
  const Where where{"t.var"};
  lexer_begin(lexer, where, text);
  // The guard stops the loop after 100 tokens in case TOK_END never arrives.
  for (int guard = 0; guard < 100; ++guard) {
    if (!out.empty()) out += ' ';
    out += token_names[static_cast<std::size_t>(lexer.token)];
    // TOK_NUMSCENE lies outside the OR..ACOS range, so it is written without text, as the expected
    // "NUMSCENE" shows.
    if (lexer.token == TOK_IDENTIFIER || lexer.token == TOK_QUOTE ||
        (lexer.token >= TOK_OR && lexer.token <= TOK_ACOS))
      out += "[" + lexer.text + "]";
    if (lexer.token == TOK_NUMBER) {
      char number[64];
      // %.17g writes enough digits to tell any two doubles apart, so 0.1 shows as
      // 0.10000000000000001.
      std::snprintf(number, sizeof number, "[%.17g]", lexer.value);
      out += number;
    }
    if (lexer.token == TOK_END) break;
    next_token(lexer, where);
  }
  return out;
}

struct LexCase {
  const char* text;
  const char* tokens;
};

TEST(Lexer, CutsTextIntoTokens) {
  // A word must begin with a letter, so "_a" gives ERROR and then a. "\r" is not made a blank.
  // "1e3" has no exponent, so it reads as 1 and then e3. A '.' that does not follow digits is an
  // error.
  const LexCase cases[] = {
      {"", "END OF BUFFER"},
      {" \t\n", "END OF BUFFER"},
      {"{ only a comment }\n", "END OF BUFFER"},
      {"a = b + 1, -2\n", "Identifier[a] = Identifier[b] + Number[1] , - Number[2] END OF BUFFER"},
      {"x{ a { nested } comment }y", "Identifier[x] Identifier[y] END OF BUFFER"},
      {"x { open", "Identifier[x] END OF BUFFER"},
      {"sinx pi Sin sin", "Identifier[sinx] Identifier[pi] Identifier[Sin] SIN[sin] END OF BUFFER"},
      {"or Or and", "OR[or] Identifier[Or] AND[and] END OF BUFFER"},
      {"num_scenes num_scenes2 NUM_SCENES",
       "NUMSCENE Identifier[num_scenes2] Identifier[NUM_SCENES] END OF BUFFER"},
      {"atan asin acos cos tan exp log rnd",
       "ATAN[atan] ASIN[asin] ACOS[acos] COS[cos] TAN[tan] EXP[exp] LOG[log] RND[rnd] END OF BUFFER"},
      {"data.txt a.b.c cur_scene x2", "Identifier[data.txt] Identifier[a.b.c] Identifier[cur_scene] "
                                      "Identifier[x2] END OF BUFFER"},
      {"_a", "ERROR Identifier[a] END OF BUFFER"},
      {"a\rb", "Identifier[a] ERROR Identifier[b] END OF BUFFER"},
      {"a<>b a!=b a!b", "Identifier[a] <> Identifier[b] Identifier[a] <> Identifier[b] "
                        "Identifier[a] ERROR Identifier[b] END OF BUFFER"},
      {"< = <= >= > =< <>", "< = <= >= > = < <> END OF BUFFER"},
      {"^*()-+/,#%", "^ * ( ) - + / , # % END OF BUFFER"},
      {"12.50 007 2. 1e3 2x", "Number[12.5] Number[7] Number[2] Number[1] Identifier[e3] "
                               "Number[2] Identifier[x] END OF BUFFER"},
      {".5 1.2.3", "ERROR Number[5] Number[1.2] ERROR Number[3] END OF BUFFER"},
      {"0.1 0.000001", "Number[0.10000000000000001] Number[9.9999999999999995e-07] END OF BUFFER"},
      // Beyond 32 bits the whole part keeps the value as written.
      {"2147483648 99999999999999999999",
       "Number[2147483648] Number[1e+20] END OF BUFFER"},
      {"\"a {b}\tc\" \"\"x", "quote[a {b}\tc] quote[] Identifier[x] END OF BUFFER"},
      {"; : } ' \xe9", "ERROR ERROR ERROR ERROR ERROR END OF BUFFER"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << "text: " << c.text;
}

TEST(Lexer, TextOfLastWordSurvivesOtherTokens) {
  Lexer lexer;
  const Where where{"t.var"};
  // The word sets text and the number sets value. Neither is cleared by '+' or '#', so both can be
  // checked after those tokens.
  lexer_begin(lexer, where, "name 12.5 + #");
  next_token(lexer, where);
  EXPECT_EQ(lexer.token, TOK_NUMBER);
  EXPECT_EQ(lexer.text, "name");
  next_token(lexer, where);
  next_token(lexer, where);
  EXPECT_EQ(lexer.token, TOK_HASH);
  EXPECT_EQ(lexer.text, "name");
  EXPECT_EQ(lexer.value, 12.5);
  next_token(lexer, where);
  next_token(lexer, where);
  EXPECT_EQ(lexer.token, TOK_END);
}

TEST(Lexer, QuotedTextTooLongOrUnclosedIsError10) {
  Lexer lexer;
  const Where where{"t.var"};
  // 255 characters between quotes are accepted, while 256 raise the error with the whole line as
  // detail.
  std::string closed255 = "\"" + std::string(255, 'q') + "\"";
  lexer_begin(lexer, where, closed255);
  EXPECT_EQ(lexer.token, TOK_QUOTE);
  EXPECT_EQ(lexer.text.size(), 255u);

  std::string open256 = "\"" + std::string(256, 'q') + "\"";
  EXPECT_EQ(report_of([&] { lexer_begin(lexer, where, open256); }),
            "\n" + open256 + "\nt.var: Line too long in input file\n");
  EXPECT_EQ(report_of([&] {
              // The third token is the quote. It reaches the end of the line before any closing
              // quote is found.
              lexer_begin(lexer, where, "a = \"no end\n");
              next_token(lexer, where);
              next_token(lexer, where);
            }),
            "\na = \"no end\n\nt.var: Line too long in input file\n");
}

}  // namespace

}  // namespace meridex
