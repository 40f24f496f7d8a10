#pragma once
// Writing a symbol's value in place of an @name@ marker.

#include <string_view>

#include "definitions/definitions.h"
#include "template/output.h"

namespace meridex {

/// Writes the value of the named symbol to out: a text as stored, a number in
/// its six-decimal form. An unknown name ends the run with error 11.
void write_symbol(Definitions& S, Output& out, std::string_view name);
/// The same for a symbol already found.
void write_symbol(Definitions& S, Output& out, Symbol& symbol);
/// write_symbol for a symbol already found, inline for the common cases: a
/// text, and a number already written in this round. One test for both, so
/// that a template mixing them does not pay for guessing which comes next.
inline void write_value(Definitions& S, Output& out, Symbol& symbol) {
  if (symbol.shown_round >= S.round)
    out.put(symbol.shown);
  else
    write_symbol(S, out, symbol);
}

}  // namespace meridex
