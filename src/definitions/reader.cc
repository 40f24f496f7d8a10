#include "definitions/reader.h"

#include <climits>

#include "definitions/symbols.h"
#include "driver/errors.h"
#include "expr/lexer.h"
#include "expr/parser.h"

char line_buffer[256];
std::int32_t num_scenes = -1;

namespace {

// Reads the next line into line_buffer, dropping a carriage return that
// stands right before a newline. Returns false at the end of the file.
bool read_line(std::FILE* file) {
  std::size_t length = 0;
  bool any = false;
  int c;
  while ((c = std::getc(file)) != EOF) {
    any = true;
    if (c == '\r') {
      int next = std::getc(file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file);
    }
    if (c == '\n') {
      // A line of exactly 255 characters loses its newline, not a character.
      if (length < 255) line_buffer[length++] = '\n';
      break;
    }
    if (length == 255) {
      line_buffer[length] = 0;
      ++current_line;
      report_error(ERR_LINE_TOO_LONG, line_buffer);
    }
    line_buffer[length++] = static_cast<char>(c);
  }
  // A failing read must end the run, not be retried for ever.
  if (std::ferror(file)) report_error(ERR_FILE_SYSTEM, current_file_name);
  line_buffer[length] = 0;
  return any;
}

bool is_word_token(TokenType token) {
  return token == TOK_IDENTIFIER || token == TOK_NUMSCENE || (token >= TOK_OR && token <= TOK_ACOS);
}

void define_expression_symbol(Symbol* symbol) {
  symbol->expression = parse_expression();
  symbol->kind = SYM_EXPRESSION;
  if (current_token != TOK_COMMA) return;  // the rest of the line is ignored
  double sign = 1.0;
  next_token();
  if (current_token == TOK_MINUS) {
    sign = -1.0;
    next_token();
  } else if (current_token == TOK_PLUS) {
    next_token();
  }
  if (current_token != TOK_NUMBER) report_error(ERR_SYNTAX, line_buffer);
  symbol->value = sign * token_value;
}

void define_file_symbol(Symbol* symbol) {
  next_token();
  // Only a word or a quoted text names a file; anything else would leave the
  // symbol's own name in token_text and open that instead.
  if (!is_word_token(current_token) && current_token != TOK_QUOTE)
    report_error(ERR_SYNTAX, line_buffer);
  symbol->kind = SYM_FILE;
  symbol->number_file.reset(std::fopen(token_text.c_str(), "r"));
  if (!symbol->number_file) report_error(ERR_FILE_SYSTEM, token_text);
  next_token();
}

void define_string_symbol(Symbol* symbol) {
  symbol->kind = SYM_STRING;
  symbol->text = token_text;
  next_token();
}

// The count for a number: truncated toward zero, and INT32_MIN for a value
// outside the 32-bit range, without any floating-point trap.
std::int32_t scene_count(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<std::int32_t>(value);
  return INT32_MIN;
}

}  // namespace

void read_definitions(std::FILE* file) {
  current_line = 0;
  while (read_line(file)) {
    ++current_line;
    lexer_begin(line_buffer);
    switch (current_token) {
      case TOK_IDENTIFIER: {
        // Inserted before the rest of the line is looked at.
        Symbol* symbol = insert_symbol(token_text);
        next_token();
        if (current_token != TOK_EQUAL) report_error(ERR_SYNTAX, line_buffer);
        next_token();
        if (current_token == TOK_HASH)
          define_file_symbol(symbol);
        else if (current_token == TOK_QUOTE)
          define_string_symbol(symbol);
        else
          define_expression_symbol(symbol);
        break;
      }
      case TOK_NUMSCENE:
        next_token();
        if (current_token != TOK_EQUAL) report_error(ERR_SYNTAX, line_buffer);
        next_token();
        if (current_token != TOK_NUMBER) report_error(ERR_SYNTAX, line_buffer);
        num_scenes = scene_count(token_value);
        next_token();
        break;
      case TOK_END:
        break;
      default:
        report_error(ERR_SYNTAX, line_buffer);
    }
  }
  current_line = 0;
}
