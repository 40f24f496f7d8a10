#pragma once
// The one symbol table: every named value of a run, kept in ascending
// unsigned-byte order of names.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct ExprNode;

enum SymbolKind : std::int32_t { SYM_EXPRESSION, SYM_FILE, SYM_STRING };

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

/// One named value. Only the field that matches kind is used.
struct Symbol {
  std::string name;
  SymbolKind kind = SYM_EXPRESSION;
  /// Set once the value has been taken in the current scene.
  bool evaluated = false;
  ExprNode* expression = nullptr;                    // SYM_EXPRESSION
  std::unique_ptr<std::FILE, FileCloser> number_file;  // SYM_FILE
  std::string text;                                  // SYM_STRING
  /// Starts at 0.0 so that a value read before anything set it is defined.
  double value = 0.0;
  /// The written form of a number, kept by value substitution so that a
  /// value written many times is formatted once; empty until first written.
  std::string written;
  /// The bits of the value that written shows.
  std::uint64_t written_bits = 0;
};

/// The symbol of that name, or null.
Symbol* find_symbol(std::string_view name);
/// Enters a new symbol; a name already present ends the run with error 9.
Symbol* insert_symbol(std::string_view name);

using SymbolVisitor = void (*)(Symbol* symbol);
/// Calls visit for every symbol in ascending unsigned-byte order of names.
/// The visitor must not insert symbols.
void visit_symbols(SymbolVisitor visit);

/// Empties the table; for tests and in-process runs that start afresh.
void clear_symbols();
