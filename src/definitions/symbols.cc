#include "definitions/symbols.h"

#include <map>

#include "driver/errors.h"

namespace {

// std::string compares through char_traits<char>, which orders bytes as
// unsigned char: exactly the name order the table promises. A balanced tree
// keeps lookups logarithmic whatever order names are defined in, and its
// nodes never move, so Symbol pointers stay valid.
std::map<std::string, Symbol, std::less<>> symbol_table;

}  // namespace

Symbol* find_symbol(std::string_view name) {
  auto it = symbol_table.find(name);
  return it == symbol_table.end() ? nullptr : &it->second;
}

Symbol* insert_symbol(std::string_view name) {
  auto [it, inserted] = symbol_table.try_emplace(std::string(name));
  if (!inserted) report_error(ERR_REDEFINED, it->first);
  it->second.name = it->first;
  return &it->second;
}

void visit_symbols(SymbolVisitor visit) {
  for (auto& [name, symbol] : symbol_table) visit(&symbol);
}

void clear_symbols() { symbol_table.clear(); }
