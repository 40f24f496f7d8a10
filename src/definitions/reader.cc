#include "definitions/reader.h"

#include "base/chars.h"
#include "definitions/rest_of_line.h"
#include "expr/numeric.h"

namespace meridex {

namespace {

// Reads the next line into S.line, dropping a carriage return that stands
// right before a newline. Counts the line. Returns false at the end of the
// file.
bool read_line(Definitions& S, std::FILE* file) {
  S.line.clear();
  bool any = false;
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (!any) ++S.where.line;
    any = true;
    if (c == '\r') {
      const int next = std::getc(file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file);
    }
    if (c == '\n') {
      // A line of exactly 255 characters loses its newline, not a character.
      if (S.line.size() < TEXT_MAX) S.line.push_back('\n');
      break;
    }
    if (S.line.size() == TEXT_MAX) raise(S.where, ERR_LINE_TOO_LONG, line_text(S));
    S.line.push_back(static_cast<char>(c));
  }
  // A failing read must end the run, not be retried for ever.
  if (std::ferror(file)) raise(S.where, ERR_FILE_SYSTEM, S.where.file);
  return any;
}

bool is_word_token(TokenType token) {
  return token == TOK_IDENTIFIER || token == TOK_NUMSCENE || (token >= TOK_OR && token <= TOK_ACOS);
}

[[noreturn]] void syntax_error(Definitions& S) { raise(S.where, ERR_SYNTAX, line_text(S)); }

void define_expression_symbol(Definitions& S, Symbol& symbol) {
  symbol.expression = parse_expression(S);
  symbol.kind = SYM_EXPRESSION;
  if (S.lexer.token != TOK_COMMA) {
    warn_ignored_rest(S, StatementEnd::EXPRESSION);
    return;
  }
  double sign = 1.0;
  next_token(S);
  if (S.lexer.token == TOK_MINUS) {
    sign = -1.0;
    next_token(S);
  } else if (S.lexer.token == TOK_PLUS) {
    next_token(S);
  }
  if (S.lexer.token != TOK_NUMBER) syntax_error(S);
  symbol.value = sign * S.lexer.value;
  // Not read as a token: an unclosed quote there would be an error.
  skip_blanks(S.lexer);
  warn_ignored_rest(S, StatementEnd::START_VALUE);
}

void define_file_symbol(Definitions& S, Symbol& symbol) {
  next_token(S);
  // Only a word or a quoted text names a file; anything else would leave the
  // symbol's own name in the token text and open that instead.
  if (!is_word_token(S.lexer.token) && S.lexer.token != TOK_QUOTE) syntax_error(S);
  symbol.kind = SYM_FILE;
  symbol.number_file.reset(std::fopen(S.lexer.text.c_str(), "r"));
  symbol.number_file_name = S.lexer.text;
  if (!symbol.number_file) raise(S.where, ERR_FILE_SYSTEM, S.lexer.text);
  next_token(S);
  warn_ignored_rest(S, StatementEnd::OTHER);
}

void define_string_symbol(Definitions& S, Symbol& symbol) {
  symbol.kind = SYM_STRING;
  symbol.text = S.lexer.text;
  next_token(S);
  warn_ignored_rest(S, StatementEnd::OTHER);
}

}  // namespace

std::string_view line_text(const Definitions& S) {
  // A line is quoted as a C text would be: up to a NUL byte in it.
  std::string_view line = S.line;
  return line.substr(0, line.find('\0'));
}

void read_definitions(Definitions& S, std::FILE* file) {
  S.definition_file = S.where.file;
  S.where.line = 0;
  while (read_line(S, file)) {
    lexer_begin(S, S.line);
    switch (S.lexer.token) {
      case TOK_IDENTIFIER: {
        // Entered before the rest of the line is looked at.
        Symbol& symbol = insert_symbol(S, S.lexer.text);
        symbol.line = S.where.line;
        next_token(S);
        if (S.lexer.token != TOK_EQUAL) syntax_error(S);
        next_token(S);
        if (S.lexer.token == TOK_HASH)
          define_file_symbol(S, symbol);
        else if (S.lexer.token == TOK_QUOTE)
          define_string_symbol(S, symbol);
        else
          define_expression_symbol(S, symbol);
        break;
      }
      case TOK_NUMSCENE:
        next_token(S);
        if (S.lexer.token != TOK_EQUAL) syntax_error(S);
        next_token(S);
        if (S.lexer.token != TOK_NUMBER) syntax_error(S);
        S.num_scenes = truncate_to_int32(S.lexer.value);
        next_token(S);
        warn_ignored_rest(S, StatementEnd::OTHER);
        break;
      case TOK_END:
        break;
      default:
        syntax_error(S);
    }
  }
  S.where.line = 0;
}

}  // namespace meridex
