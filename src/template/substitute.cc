#include "template/substitute.h"

#include <bit>
#include <cstdint>

#include "base/number_form.h"
#include "definitions/values.h"

namespace meridex {

namespace {

// A number is formatted again only when its bits differ from those of the
// form kept: in a scene every use after the first writes the kept form.
std::string_view number_form(Symbol& symbol, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (symbol.written.empty() || bits != symbol.written_bits) {
    char text[NUMBER_FORM_MAX];
    symbol.written.assign(text, format_number(value, text));
    symbol.written_bits = bits;
  }
  return symbol.written;
}

}  // namespace

void write_symbol(Definitions& S, Output& out, std::string_view name) {
  write_symbol(S, out, require_symbol(S, name));
}

void write_symbol(Definitions& S, Output& out, Symbol& symbol) {
  switch (symbol.kind) {
    case SYM_EXPRESSION:
    case SYM_FILE:
      symbol.shown = number_form(symbol, symbol_value(S, symbol));
      symbol.shown_round = S.round;
      out.put(symbol.shown);
      break;
    case SYM_STRING:
      symbol.shown = symbol.text;
      symbol.shown_round = UINT64_MAX;
      out.put(symbol.shown);
      break;
    default:
      raise(S.where, ERR_SYNTAX, "Bad symbol type");
  }
}

}  // namespace meridex
