/*
 * Enters and looks up names in the symbol table, turning a null result from insert or find into a
 * run-ending error at S.where.
 */
#include "definitions/definitions.h"

namespace meridex {

Symbol& insert_symbol(Definitions& S, std::string_view name) {
  Symbol* symbol = S.symbols.insert(name);
  if (!symbol) raise(S.where, ERR_REDEFINED, name);
  return *symbol;
}

Symbol& require_symbol(Definitions& S, std::string_view name) {
  Symbol* symbol = S.symbols.find(name);
  if (!symbol) raise(S.where, ERR_UNDEFINED, name);
  return *symbol;
}

}  // namespace meridex
