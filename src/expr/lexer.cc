#include "expr/lexer.h"

#include <charconv>
#include <cmath>

#include "base/chars.h"

namespace meridex {

namespace {

struct Keyword {
  std::string_view text;
  TokenType token;
};
constexpr Keyword KEYWORDS[] = {
    {"or", TOK_OR},     {"and", TOK_AND},   {"sin", TOK_SIN},   {"cos", TOK_COS},
    {"tan", TOK_TAN},   {"exp", TOK_EXP},   {"log", TOK_LOG},   {"rnd", TOK_RND},
    {"atan", TOK_ATAN}, {"asin", TOK_ASIN}, {"acos", TOK_ACOS}, {"num_scenes", TOK_NUMSCENE},
};

void read_char(Lexer& lexer);

// A comment, nested ones included, counts as one blank; an unclosed one
// ends at the end of the text.
void skip_comment(Lexer& lexer) {
  do read_char(lexer);
  while (lexer.lookahead != '}' && lexer.lookahead != 0);
}

// The only way characters reach lookahead, so tabs, newlines and comments
// become blanks in exactly one place.
void read_char(Lexer& lexer) {
  // The string's terminator is read at the end, again and again.
  const int c = static_cast<unsigned char>(lexer.line.c_str()[lexer.pos]);
  if (c != 0) ++lexer.pos;
  switch (c) {
    case '\t':
    case '\n':
      lexer.lookahead = ' ';
      break;
    case '{':
      skip_comment(lexer);
      lexer.lookahead = ' ';
      break;
    default:
      lexer.lookahead = c;
  }
}

void scan_word(Lexer& lexer) {
  lexer.text.clear();
  while (is_letter(lexer.lookahead) || is_digit(lexer.lookahead) || lexer.lookahead == '_' ||
         lexer.lookahead == '.') {
    lexer.text.push_back(static_cast<char>(lexer.lookahead));
    read_char(lexer);
  }
  lexer.token = TOK_IDENTIFIER;
  for (const Keyword& keyword : KEYWORDS)
    if (lexer.text == keyword.text) lexer.token = keyword.token;
}

// Unsigned decimal number without exponent. The whole part is converted with
// correct rounding, so a whole part beyond 32 bits keeps the value as written
// instead of overflowing; the fraction is summed digit by digit.
void scan_number(Lexer& lexer) {
  std::string digits;
  while (is_digit(lexer.lookahead)) {
    digits.push_back(static_cast<char>(lexer.lookahead));
    read_char(lexer);
  }
  double whole = 0.0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), whole).ec != std::errc())
    whole = HUGE_VAL;  // only a whole part beyond the range of a double fails
  double fraction = 0.0;
  if (lexer.lookahead == '.') {
    read_char(lexer);
    double divisor = 10.0;
    while (is_digit(lexer.lookahead)) {
      fraction = fraction + (lexer.lookahead - '0') / divisor;
      divisor = divisor * 10.0;
      read_char(lexer);
    }
  }
  lexer.value = whole + fraction;
  lexer.token = TOK_NUMBER;
}

// Quoted texts are taken raw, bypassing read_char, so tabs, newlines and
// braces stay as written. There is no escape for a double quote.
void scan_quoted(Lexer& lexer, const Where& where) {
  lexer.text.clear();
  for (;;) {
    const char c = lexer.line.c_str()[lexer.pos];
    if (c == '"') break;
    // An unclosed text must not read past the end of the line.
    if (c == 0 || lexer.text.size() == TEXT_MAX) raise(where, ERR_LINE_TOO_LONG, lexer.line);
    lexer.text.push_back(c);
    ++lexer.pos;
  }
  ++lexer.pos;  // the closing quote
  read_char(lexer);
}

// Pairs "<=", "<>", ">=" and "!=": the second character decides.
TokenType pair_or(Lexer& lexer, int second, TokenType pair, TokenType single) {
  if (lexer.lookahead != second) return single;
  read_char(lexer);
  return pair;
}

void scan_symbol(Lexer& lexer, const Where& where) {
  const int c = lexer.lookahead;
  if (c == '"') {
    // pos is already on the first character of the text.
    lexer.token = TOK_QUOTE;
    scan_quoted(lexer, where);
    return;
  }
  read_char(lexer);
  switch (c) {
    case '^': lexer.token = TOK_POWER; break;
    case '*': lexer.token = TOK_TIMES; break;
    case '(': lexer.token = TOK_LPAREN; break;
    case ')': lexer.token = TOK_RPAREN; break;
    case '-': lexer.token = TOK_MINUS; break;
    case '+': lexer.token = TOK_PLUS; break;
    case '/': lexer.token = TOK_DIVIDE; break;
    case '=': lexer.token = TOK_EQUAL; break;
    case ',': lexer.token = TOK_COMMA; break;
    case '#': lexer.token = TOK_HASH; break;
    case '%': lexer.token = TOK_PERCENT; break;
    case '<':
      lexer.token = lexer.lookahead == '>' ? pair_or(lexer, '>', TOK_NOT_EQUAL, TOK_LESS)
                                           : pair_or(lexer, '=', TOK_LESS_EQUAL, TOK_LESS);
      break;
    case '>': lexer.token = pair_or(lexer, '=', TOK_GREATER_EQUAL, TOK_GREATER); break;
    case '!': lexer.token = pair_or(lexer, '=', TOK_NOT_EQUAL, TOK_ERROR); break;
    default: lexer.token = TOK_ERROR;
  }
}

}  // namespace

void lexer_begin(Lexer& lexer, const Where& where, std::string_view text) {
  lexer.line.assign(text.substr(0, text.find('\0')));
  lexer.pos = 0;
  lexer.token = TOK_NONE;
  lexer.text.clear();
  lexer.value = 0.0;
  read_char(lexer);
  next_token(lexer, where);
}

void skip_blanks(Lexer& lexer) {
  while (lexer.lookahead == ' ') read_char(lexer);
  // The lookahead is the character before pos, except at the terminator.
  lexer.start = lexer.lookahead == 0 ? lexer.pos : lexer.pos - 1;
}

void next_token(Lexer& lexer, const Where& where) {
  skip_blanks(lexer);
  if (is_letter(lexer.lookahead))
    scan_word(lexer);
  else if (is_digit(lexer.lookahead))
    scan_number(lexer);
  else if (lexer.lookahead == 0)
    lexer.token = TOK_END;
  else
    scan_symbol(lexer, where);
}

}  // namespace meridex
