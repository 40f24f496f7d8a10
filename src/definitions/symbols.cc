/*
 * Implements the symbol table. Symbols live in a deque, so their addresses stay fixed, and
 * by_position_ indexes them by insertion order. slots_ is an open-addressing index from a name's
 * hash to a position and is doubled before it would pass half full. in_name_order sorts pointers
 * only when the count has changed since the last sort.
 */
#include "definitions/symbols.h"

#include <algorithm>

namespace meridex {

Symbol* SymbolTable::find(std::string_view name) {
  const std::int64_t position = position_of(name);
  return position < 0 ? nullptr : &at(position);
}

Symbol* SymbolTable::insert(std::string_view name) {
  // With 3 symbols and 8 slots, a fourth needs 2*4 = 8, not above 8, so no growth; a fifth needs
  // 10 > 8, so the index doubles first.
  if (2 * (symbols_.size() + 1) > slots_.size()) grow();
  // One probe finds the name or the free slot it goes in.
  const std::uint64_t hash = name_hash(name);
  // With 8 slots and shift_ 61, the hash's top 3 bits pick the first slot; probing wraps through
  // the power-of-two mask.
  std::size_t i = hash >> shift_;
  for (; slots_[i].position >= 0; i = (i + 1) & (slots_.size() - 1))
    if (slots_[i].hash == hash && same_name(by_position_[static_cast<std::size_t>(slots_[i].position)]->name, name))
      return nullptr;
  slots_[i] = {hash, static_cast<std::int64_t>(symbols_.size())};
  Symbol& symbol = symbols_.emplace_back();
  by_position_.push_back(&symbol);
  symbol.name = name;
  // Emptying the list makes the next in_name_order sort again, including the new symbol.
  name_order_.clear();
  return &symbol;
}

void SymbolTable::grow() {
  // A doubled, empty index is swapped in, leaving the old entries in old; one less shift takes one
  // more top bit to address twice the slots.
  std::vector<Slot> old(2 * slots_.size(), Slot{0, -1});
  old.swap(slots_);
  --shift_;
  for (const Slot& slot : old) {
    if (slot.position < 0) continue;
    std::size_t i = slot.hash >> shift_;
    while (slots_[i].position >= 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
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

}  // namespace meridex
