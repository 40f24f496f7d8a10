#include "definitions/symbols.h"

#include <algorithm>

Symbol* SymbolTable::find(std::string_view name) {
  const std::int64_t position = position_of(name);
  return position < 0 ? nullptr : &at(position);
}

Symbol* SymbolTable::insert(std::string_view name) {
  auto [entry, inserted] = index_.try_emplace(std::string(name), static_cast<std::int64_t>(symbols_.size()));
  if (!inserted) return nullptr;
  Symbol& symbol = symbols_.emplace_back();
  by_position_.push_back(&symbol);
  symbol.name = entry->first;
  name_order_.clear();
  return &symbol;
}

const std::vector<Symbol*>& SymbolTable::in_name_order() {
  // Sorted once after the last insertion; std::string_view compares bytes as
  // unsigned char, the promised order.
  if (name_order_.size() != symbols_.size()) {
    name_order_.clear();
    for (Symbol& symbol : symbols_) name_order_.push_back(&symbol);
    std::sort(name_order_.begin(), name_order_.end(), [](const Symbol* a, const Symbol* b) {
      return std::string_view(a->name) < std::string_view(b->name);
    });
  }
  return name_order_;
}
