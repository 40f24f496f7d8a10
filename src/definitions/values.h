#pragma once
// Values of symbols, computed lazily: at most once per scene, on first
// request.

#include <string_view>

#include "definitions/definitions.h"

namespace meridex {

/// The value of the named symbol in the current scene; an unknown name ends
/// the run with error 11, a text symbol with error 1.
double symbol_value(Definitions& S, std::string_view name);
/// The same for a symbol already found.
double symbol_value(Definitions& S, Symbol& symbol);
/// The value of an expression tree. Names in it are asked for left to right.
double evaluate(Definitions& S, ExprNode* root);

}  // namespace meridex
