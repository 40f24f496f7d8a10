#include "template/substitute.h"

#include <string>

#include "definitions/symbols.h"
#include "driver/errors.h"
#include "expr/evaluator.h"
#include "template/number_form.h"

void write_symbol(std::FILE* out, std::string_view name) {
  Symbol* symbol = find_symbol(name);
  if (!symbol) report_error(ERR_UNDEFINED, std::string(name));
  switch (symbol->kind) {
    case SYM_EXPRESSION:
    case SYM_FILE: {
      char text[NUMBER_FORM_MAX];
      std::fwrite(text, 1, format_number(symbol_value(symbol), text), out);
      break;
    }
    case SYM_STRING:
      std::fwrite(symbol->text.data(), 1, symbol->text.size(), out);
      break;
    default:
      report_error(ERR_SYNTAX, "Bad symbol type");
  }
}
