/*
 * Finds expression symbols whose own definition names them, then watches them frame by frame.
 * find_recurrences fills S.recurrences in name order, relying on the positions the reference check
 * wrote into symbol nodes. watch_recurrences, run at the end of each frame, records the first
 * frame that took each symbol (its evaluated mark set) and the first that did not. Once both are
 * known it warns and drops that entry.
 */
#include "definitions/recurrences.h"

#include <algorithm>
#include <string>

namespace meridex {

void find_recurrences(Definitions& S) {
  S.recurrences.clear();
  for (Symbol* symbol : S.symbols.in_name_order()) {
    // x and cur_scene count the frames that ask for them, as documented; a
    // frame that does not is no mistake in the user's definitions.
    if (symbol->kind != SYM_EXPRESSION || symbol == S.x_symbol || symbol == S.cur_scene_symbol)
      continue;
    bool names_itself = false;
    visit_expression(symbol->expression, [&](ExprNode* node) {
      // Only nodes with a filled-in position are compared, so a node still at a negative position
      // never counts as naming the symbol.
      if (node->kind == NODE_SYMBOL && node->symbol >= 0 && &S.symbols.at(node->symbol) == symbol)
        names_itself = true;
    });
    if (names_itself) S.recurrences.push_back({symbol});
  }
}

namespace {

void warn(Definitions& S, const Definitions::Recurrence& r) {
  // The key holds the symbol's name, so each symbol is warned about at most once.
  if (!S.warnings.first("recurrence " + r.symbol->name)) return;
  const std::string place = r.symbol->line ? S.definition_file + ":" + std::to_string(r.symbol->line) : "";
  const std::string name = "\"" + r.symbol->name + "\"";
  S.warnings.print(place, name + " refers to itself and was computed in frame " + std::to_string(r.taken) +
                              " but not in frame " + std::to_string(r.skipped) +
                              ": it advances only in the frames that take it, so its motion depends on "
                              "which markers the template shows; take it in every frame (write @" +
                              r.symbol->name + "@ outside any block, in a comment line) or check the "
                              "motion with --values");
}

}  // namespace

void watch_recurrences(Definitions& S) {
  std::erase_if(S.recurrences, [&](Definitions::Recurrence& r) {
    // The evaluated mark picks the slot this frame may fill, and a slot already set is kept. For
    // example, taken in frame 3 and skipped in frame 5 gives taken 3 and skipped 5.
    std::int64_t& first = r.symbol->evaluated ? r.taken : r.skipped;
    if (first < 0) first = S.frame;
    if (r.taken < 0 || r.skipped < 0) return false;
    warn(S, r);
    return true;
  });
}

}  // namespace meridex
