#pragma once
// The symbol table: every named value of a run, found by name and visited in
// ascending unsigned-byte order of names.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "definitions/names.h"

namespace meridex {

struct ExprNode;

enum SymbolKind : std::int32_t { SYM_EXPRESSION, SYM_FILE, SYM_STRING };

/// One named value. Only the field that matches kind is used.
struct Symbol {
  std::string name;
  SymbolKind kind = SYM_EXPRESSION;
  /// The definition file's line that defines it; 0 for the built-ins.
  std::uint32_t line = 0;
  /// Set once the value has been taken in the current scene.
  bool evaluated = false;
  /// SYM_EXPRESSION: the tree; null until the definition is read.
  ExprNode* expression = nullptr;
  File number_file;              // SYM_FILE
  std::string number_file_name;  // SYM_FILE
  std::string text;  // SYM_STRING
  /// Starts at 0.0 so that a value read before anything set it is defined.
  double value = 0.0;
  /// The written form of a number, kept by value substitution so that a
  /// value written many times is formatted once; empty until first written.
  std::string written;
  /// The bits of the value that written shows.
  std::uint64_t written_bits = 0;
  /// What a marker of this symbol writes, valid while shown_round is at
  /// least the run's evaluation round: a text for good, a number for the
  /// round in which it was taken.
  std::string_view shown;
  std::uint64_t shown_round = 0;
};

/// The symbols of a run. Symbols never move once entered, so pointers and
/// positions stay valid.
class SymbolTable {
 public:
  /// The symbol of that name, or null.
  Symbol* find(std::string_view name);
  /// Enters a new symbol, or returns null when the name is already present.
  Symbol* insert(std::string_view name);
  /// The position of the named symbol, or -1; and the symbol at a position.
  std::int64_t position_of(std::string_view name) const {
    const std::uint64_t hash = name_hash(name);
    for (std::size_t i = hash >> shift_;; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.position < 0) return -1;
      if (slot.hash == hash && same_name(by_position_[static_cast<std::size_t>(slot.position)]->name, name))
        return slot.position;
    }
  }
  Symbol& at(std::int64_t position) { return *by_position_[static_cast<std::size_t>(position)]; }
  /// Every symbol in ascending unsigned-byte order of names.
  const std::vector<Symbol*>& in_name_order();
  /// Every symbol, in the order they were entered.
  std::deque<Symbol>& all() { return symbols_; }

 private:
  /// An entry of the index: a name's hash and its symbol's position, -1
  /// when free. Open addressing over a power-of-two table kept at most half
  /// full, entered by the hash's top bits.
  struct Slot {
    std::uint64_t hash;
    std::int64_t position;
  };
  void grow();

  std::deque<Symbol> symbols_;
  // The same symbols by position: one load where the deque needs two.
  std::vector<Symbol*> by_position_;
  std::vector<Slot> slots_ = std::vector<Slot>(8, Slot{0, -1});
  // 64 less the bits of a slot's number: a hash's top bits pick its slot.
  int shift_ = 61;
  std::vector<Symbol*> name_order_;
};

}  // namespace meridex
