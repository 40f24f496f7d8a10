#pragma once
// Writing a symbol's value in place of an @name@ marker.

#include <string_view>

#include "definitions/definitions.h"
#include "template/output.h"

/// Writes the value of the named symbol to out: a text as stored, a number in
/// its six-decimal form. An unknown name ends the run with error 11.
void write_symbol(Definitions& S, Output& out, std::string_view name);
/// The same for a symbol already found.
void write_symbol(Definitions& S, Output& out, Symbol& symbol);
