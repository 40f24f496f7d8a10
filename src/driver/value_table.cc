/*
 * Writes one CSV line per call, with the non-string symbols in name order as columns: the header
 * gives their names, and each row gives their values in the current frame.
 */
#include "driver/value_table.h"

#include "base/number_form.h"

namespace meridex {

void ValueTable::header(Definitions& S) {
  std::string line = "frame";
  for (Symbol* symbol : S.symbols.in_name_order())
    if (symbol->kind != SYM_STRING) line += "," + symbol->name;
  line += '\n';
  file_.put(line);
}

void ValueTable::row(Definitions& S) {
  std::string line = std::to_string(S.frame);
  char text[NUMBER_FORM_MAX];
  for (Symbol* symbol : S.symbols.in_name_order()) {
    if (symbol->kind == SYM_STRING) continue;
    line += ',';
    // A symbol that was not evaluated in this frame leaves an empty field, so the columns still
    // line up with the header.
    if (symbol->evaluated) line.append(text, format_number(symbol->value, text));
  }
  line += '\n';
  file_.put(line);
}

}  // namespace meridex
