#pragma once
// Text after a complete definition statement is ignored by the language. It
// is nearly always a slip (an exponent, an "&", arithmetic in a start
// value), so it is named in a warning with the likely fix.

#include <string>
#include <string_view>

#include "definitions/definitions.h"

namespace meridex {

/// What the statement just read ends with, which decides the advice.
enum class StatementEnd { EXPRESSION, START_VALUE, OTHER };

/// The advice for ignored text rest after statement, which ends as said.
std::string ignored_rest_advice(std::string_view statement, std::string_view rest, StatementEnd end);

/// Warns, once for the line being read, when the lexer's current token (or
/// the place skip_blanks reached) is not the end of the line: names the ignored text, the statement that
/// stands, and what to write instead.
void warn_ignored_rest(Definitions& S, StatementEnd end);

}  // namespace meridex
