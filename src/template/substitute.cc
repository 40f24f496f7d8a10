#include "template/substitute.h"

#include <bit>
#include <cmath>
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

// povray reads "infinity" and "nan" as names it does not know, so the
// frame fails to render far from the definition at fault. Once per symbol.
[[gnu::noinline]] void warn_not_finite(Definitions& S, const Symbol& symbol) {
  if (!S.warnings.first("not finite " + symbol.name)) return;
  S.warnings.print(symbol.line ? S.definition_file + ":" + std::to_string(symbol.line) : "",
                   "\"" + symbol.name + "\" is written as \"" + symbol.written + "\" in frame " +
                       std::to_string(S.frame) +
                       ", which povray cannot read as a number; look for a division by zero, a log of 0 or of a "
                       "negative number, or a ^ with a negative base");
}

}  // namespace

void write_symbol(Definitions& S, Output& out, std::string_view name) {
  write_symbol(S, out, require_symbol(S, name));
}

void write_symbol(Definitions& S, Output& out, Symbol& symbol) {
  switch (symbol.kind) {
    case SYM_EXPRESSION:
    case SYM_FILE: {
      const double value = symbol_value(S, symbol);
      symbol.shown = number_form(symbol, value);
      symbol.shown_round = S.round;
      out.put(symbol.shown);
      if (!std::isfinite(value)) warn_not_finite(S, symbol);
      break;
    }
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
