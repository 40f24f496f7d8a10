#pragma once
// The lexer of the definition language: cuts one line into tokens.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace meridex {

enum TokenType : std::int32_t {
  TOK_NONE,
  TOK_IDENTIFIER,
  TOK_NUMBER,
  TOK_STRING,
  TOK_POWER,
  TOK_TIMES,
  TOK_LPAREN,
  TOK_RPAREN,
  TOK_MINUS,
  TOK_PLUS,
  TOK_EQUAL,
  TOK_LESS,
  TOK_GREATER,
  TOK_LESS_EQUAL,
  TOK_GREATER_EQUAL,
  TOK_NOT_EQUAL,
  TOK_DIVIDE,
  TOK_COMMA,
  TOK_OR,
  TOK_AND,
  TOK_SIN,
  TOK_COS,
  TOK_TAN,
  TOK_EXP,
  TOK_LOG,
  TOK_RND,
  TOK_ATAN,
  TOK_ASIN,
  TOK_ACOS,
  TOK_HASH,
  TOK_QUOTE,
  TOK_ERROR,
  TOK_NUMSCENE,
  TOK_PERCENT,
  TOK_END,
  TOK_COUNT,
};

/// Display names of the token types, as used in messages.
inline constexpr std::array<const char*, TOK_COUNT> token_names = {
    "No token", "Identifier", "Number", "String", "^",   "*",   "(",    ")",    "-",
    "+",        "=",          "<",      ">",      "<=",  ">=",  "<>",   "/",    ",",
    "OR",       "AND",        "SIN",    "COS",    "TAN", "EXP", "LOG",  "RND",  "ATAN",
    "ASIN",     "ACOS",       "#",      "quote",  "ERROR", "NUMSCENE", "%", "END OF BUFFER",
};
static_assert(token_names.back() != nullptr, "one display name per token type");

/// A lexer over one line, which it holds its own copy of.
struct Lexer {
  std::string line;
  std::size_t pos = 0;
  int lookahead = 0;
  /// The current token, and where in line it begins (after skip_blanks:
  /// where the next one would).
  TokenType token = TOK_NONE;
  std::size_t start = 0;
  /// The last word or quoted text read since lexer_begin.
  std::string text;
  /// The value of the last number read since lexer_begin.
  double value = 0.0;
};

/// Starts reading text (up to its first NUL) and reads its first token.
/// The text is also the detail of errors on it.
void lexer_begin(Lexer& lexer, const Where& where, std::string_view text);
/// Moves start to where the next token would begin, past blanks and
/// comments, without reading it; start is the text's size at its end.
void skip_blanks(Lexer& lexer);
/// Replaces the current token with the next one.
void next_token(Lexer& lexer, const Where& where);

}  // namespace meridex
