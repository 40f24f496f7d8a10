#include "definitions/symbols.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <vector>

#include "driver/errors.h"

namespace {

// A deque never moves its elements, so Symbol pointers stay valid as symbols
// are added. Lookups, one per template marker, go through a hash index; the
// name order that visits need is sorted once after the last insertion, and
// walking it reaches symbols through a flat array rather than a chain of tree
// nodes.
std::deque<Symbol> symbols;
std::vector<Symbol*> name_order;
bool name_order_stale = false;

// The index: open addressing with linear probing over a power-of-two array,
// kept at most half full. A slot keeps its name's hash, so a probe compares
// names only when the hashes agree, and growing needs no rehashing.
struct Slot {
  std::uint64_t hash;
  Symbol* symbol;  // null: free
};
std::vector<Slot> slots;
int index_shift = 64;  // 64 minus log2 of the slot count

// FNV-1a: names are short, and this is a few instructions per byte.
std::uint64_t hash_name(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  for (unsigned char byte : name) hash = (hash ^ byte) * 1099511628211u;
  return hash;
}

// Names are short: a plain loop costs less than a call to memcmp.
bool same_name(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The slot that holds the name, or the free slot where it belongs.
Slot& slot_for(std::string_view name, std::uint64_t hash) {
  const std::size_t mask = slots.size() - 1;
  // A multiply by 2^64 divided by the golden ratio spreads every bit of the
  // hash into the high bits that pick the first slot.
  for (std::size_t i = (hash * 0x9e3779b97f4a7c15u) >> index_shift;; i = (i + 1) & mask) {
    Slot& slot = slots[i];
    if (!slot.symbol || (slot.hash == hash && same_name(slot.symbol->name, name))) return slot;
  }
}

void grow_index() {
  std::vector<Slot> old = std::move(slots);
  const std::size_t size = old.empty() ? 64 : old.size() * 2;
  slots.assign(size, Slot{0, nullptr});
  index_shift = 64 - std::countr_zero(size);
  for (const Slot& slot : old)
    if (slot.symbol) slot_for(slot.symbol->name, slot.hash) = slot;
}

}  // namespace

Symbol* find_symbol(std::string_view name) {
  if (slots.empty()) return nullptr;
  return slot_for(name, hash_name(name)).symbol;
}

Symbol* insert_symbol(std::string_view name) {
  if (Symbol* existing = find_symbol(name)) report_error(ERR_REDEFINED, existing->name);
  if (2 * (symbols.size() + 1) > slots.size()) grow_index();
  Symbol& symbol = symbols.emplace_back();
  symbol.name = name;
  const std::uint64_t hash = hash_name(name);
  slot_for(name, hash) = Slot{hash, &symbol};
  name_order_stale = true;
  return &symbol;
}

void visit_symbols(SymbolVisitor visit) {
  if (name_order_stale) {
    name_order.clear();
    for (Symbol& symbol : symbols) name_order.push_back(&symbol);
    // std::string_view compares bytes as unsigned char: the promised order.
    std::sort(name_order.begin(), name_order.end(),
              [](const Symbol* a, const Symbol* b) { return std::string_view(a->name) < b->name; });
    name_order_stale = false;
  }
  for (Symbol* symbol : name_order) visit(symbol);
}

void clear_symbols() {
  slots.clear();
  index_shift = 64;
  name_order.clear();
  name_order_stale = false;
  symbols.clear();
}
