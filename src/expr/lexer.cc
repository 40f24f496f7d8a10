#include "expr/lexer.h"

#include <charconv>
#include <cmath>

#include "driver/errors.h"

const char* const token_names[35] = {
    "No token", "Identifier", "Number", "String", "^",   "*",   "(",    ")",    "-",
    "+",        "=",          "<",      ">",      "<=",  ">=",  "<>",   "/",    ",",
    "OR",       "AND",        "SIN",    "COS",    "TAN", "EXP", "LOG",  "RND",  "ATAN",
    "ASIN",     "ACOS",       "#",      "quote",  "ERROR", "NUMSCENE", "%", "END OF BUFFER",
};

TokenType current_token = TOK_NONE;
std::string token_text;
double token_value = 0.0;

namespace {

const char* line_start = "";
const unsigned char* read_pos = reinterpret_cast<const unsigned char*>("");
int lookahead = 0;

// Keyword lists by length: each entry is the keyword followed by its token
// byte; a 0 byte ends a list.
const char keywords_2[] = {'o', 'r', TOK_OR, 0};
const char keywords_3[] = {'a', 'n', 'd', TOK_AND, 's', 'i', 'n', TOK_SIN, 'c', 'o', 's', TOK_COS,
                           't', 'a', 'n', TOK_TAN, 'e', 'x', 'p', TOK_EXP, 'l', 'o', 'g', TOK_LOG,
                           'r', 'n', 'd', TOK_RND, 0};
const char keywords_4[] = {'a', 't', 'a', 'n', TOK_ATAN, 'a', 's', 'i', 'n', TOK_ASIN,
                           'a', 'c', 'o', 's', TOK_ACOS, 0};
const char keywords_10[] = {'n', 'u', 'm', '_', 's', 'c', 'e', 'n', 'e', 's', TOK_NUMSCENE, 0};
const char* const keyword_lists[11] = {nullptr,    nullptr, keywords_2, keywords_3,
                                       keywords_4, nullptr, nullptr,    nullptr,
                                       nullptr,    nullptr, keywords_10};

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

void read_char();

// A comment, nested ones included, counts as one blank; an unclosed one
// ends at the end of the text.
void skip_comment() {
  do read_char();
  while (lookahead != '}' && lookahead != 0);
}

// The only way characters reach lookahead, so tabs, newlines and comments
// become blanks in exactly one place.
void read_char() {
  int c = *read_pos++;
  switch (c) {
    case 0:
      --read_pos;  // stay on the terminator: every later read gives 0 again
      lookahead = 0;
      break;
    case '\t':
    case '\n':
      lookahead = ' ';
      break;
    case '{':
      skip_comment();
      lookahead = ' ';
      break;
    default:
      lookahead = c;
  }
}

bool lookup_keyword() {
  std::size_t n = token_text.size();
  if (n < 2 || n > 10 || keyword_lists[n] == nullptr) return false;
  for (const char* entry = keyword_lists[n]; *entry != 0; entry += n + 1) {
    if (token_text.compare(0, n, entry, n) == 0) {
      current_token = static_cast<TokenType>(entry[n]);
      return true;
    }
  }
  return false;
}

void scan_word() {
  token_text.clear();
  while (is_letter(lookahead) || is_digit(lookahead) || lookahead == '_' || lookahead == '.') {
    token_text.push_back(static_cast<char>(lookahead));
    read_char();
  }
  if (!lookup_keyword()) current_token = TOK_IDENTIFIER;
}

// Unsigned decimal number without exponent. The whole part is converted with
// correct rounding, so a whole part beyond 32 bits keeps the value as written
// instead of overflowing; the fraction is summed digit by digit.
void scan_number() {
  std::string digits;
  while (is_digit(lookahead)) {
    digits.push_back(static_cast<char>(lookahead));
    read_char();
  }
  double whole = 0.0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), whole).ec != std::errc())
    whole = HUGE_VAL;  // only a whole part beyond the range of a double fails
  double fraction = 0.0;
  if (lookahead == '.') {
    read_char();
    double divisor = 10.0;
    while (is_digit(lookahead)) {
      fraction = fraction + (lookahead - '0') / divisor;
      divisor = divisor * 10.0;
      read_char();
    }
  }
  token_value = whole + fraction;
  current_token = TOK_NUMBER;
}

// Quoted texts are taken raw, bypassing read_char, so tabs, newlines and
// braces stay as written. There is no escape for a double quote.
void scan_quoted() {
  token_text.clear();
  for (;;) {
    int c = *read_pos;
    if (c == '"') break;
    // An unclosed text must not read past the end of the line.
    if (c == 0 || token_text.size() == 255) report_error(ERR_LINE_TOO_LONG, line_start);
    token_text.push_back(static_cast<char>(c));
    ++read_pos;
  }
  ++read_pos;  // the closing quote
  read_char();
}

void scan_symbol() {
  int c = lookahead;
  if (c == '"') {
    // read_pos is already on the first character of the text.
    current_token = TOK_QUOTE;
    scan_quoted();
    return;
  }
  read_char();
  switch (c) {
    case '^': current_token = TOK_POWER; break;
    case '*': current_token = TOK_TIMES; break;
    case '(': current_token = TOK_LPAREN; break;
    case ')': current_token = TOK_RPAREN; break;
    case '-': current_token = TOK_MINUS; break;
    case '+': current_token = TOK_PLUS; break;
    case '/': current_token = TOK_DIVIDE; break;
    case '=': current_token = TOK_EQUAL; break;
    case ',': current_token = TOK_COMMA; break;
    case '#': current_token = TOK_HASH; break;
    case '%': current_token = TOK_PERCENT; break;
    case '<':
      if (lookahead == '=') {
        current_token = TOK_LESS_EQUAL;
        read_char();
      } else if (lookahead == '>') {
        current_token = TOK_NOT_EQUAL;
        read_char();
      } else {
        current_token = TOK_LESS;
      }
      break;
    case '>':
      if (lookahead == '=') {
        current_token = TOK_GREATER_EQUAL;
        read_char();
      } else {
        current_token = TOK_GREATER;
      }
      break;
    case '!':
      if (lookahead == '=') {
        current_token = TOK_NOT_EQUAL;
        read_char();
      } else {
        current_token = TOK_ERROR;
      }
      break;
    default:
      current_token = TOK_ERROR;
  }
}

}  // namespace

void lexer_begin(const char* text) {
  current_token = TOK_NONE;
  token_text.clear();
  token_value = 0.0;
  line_start = text;
  read_pos = reinterpret_cast<const unsigned char*>(text);
  read_char();
  next_token();
}

void next_token() {
  while (lookahead == ' ') read_char();
  if (is_letter(lookahead)) {
    scan_word();
  } else if (is_digit(lookahead)) {
    scan_number();
  } else if (lookahead == 0) {
    current_token = TOK_END;
  } else {
    scan_symbol();
  }
}

const char* lexer_line() { return line_start; }
