#include "template/substitute.h"

#include <bit>
#include <cstdint>
#include <string>

#include "definitions/symbols.h"
#include "driver/errors.h"
#include "expr/evaluator.h"
#include "template/number_form.h"

namespace {

// A number is formatted again only when its bits differ from those of the
// form kept: in a scene every use after the first writes the kept form.
std::string_view number_form(Symbol* symbol, double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  if (symbol->written.empty() || bits != symbol->written_bits) {
    char text[NUMBER_FORM_MAX];
    symbol->written.assign(text, format_number(value, text));
    symbol->written_bits = bits;
  }
  return symbol->written;
}

}  // namespace

void put_large(Output& out, std::string_view bytes) {
  flush(out);
  // A piece as large as the buffer, such as a whole block of plain
  // template, goes straight through.
  if (bytes.size() >= sizeof out.buffer) {
    std::fwrite(bytes.data(), 1, bytes.size(), out.file);
    return;
  }
  std::memcpy(out.buffer, bytes.data(), bytes.size());
  out.used = bytes.size();
}

void flush(Output& out) {
  if (out.used == 0) return;
  std::fwrite(out.buffer, 1, out.used, out.file);
  out.used = 0;
}

void write_symbol(Output& out, std::string_view name) {
  Symbol* symbol = find_symbol(name);
  if (!symbol) report_error(ERR_UNDEFINED, std::string(name));
  switch (symbol->kind) {
    case SYM_EXPRESSION:
    case SYM_FILE:
      put(out, number_form(symbol, symbol_value(symbol)));
      break;
    case SYM_STRING:
      put(out, symbol->text);
      break;
    default:
      report_error(ERR_SYNTAX, "Bad symbol type");
  }
}
