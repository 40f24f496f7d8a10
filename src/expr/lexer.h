#pragma once
// The one lexer of the definition language: cuts a line into tokens and
// publishes the current one in current_token, token_text and token_value.

#include <cstdint>
#include <string>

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
};

/// Display names of the token types, as used in messages.
extern const char* const token_names[35];

extern TokenType current_token;
/// The last word or quoted text read since lexer_begin.
extern std::string token_text;
/// The value of the last number read since lexer_begin.
extern double token_value;

/// Starts reading text (NUL-terminated; must stay unchanged while read) and
/// reads its first token. The text is also the detail of errors on it.
void lexer_begin(const char* text);
/// Replaces the current token with the next one.
void next_token();
/// The text given to lexer_begin, quoted by the parser's error reports.
const char* lexer_line();
