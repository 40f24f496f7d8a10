/*
 * Builds Error values from where a run is and throws them, and renders one as report text; every
 * raise starts from error_at, then adds a detail or a hint.
 */
#include "base/error.h"

#include <utility>

namespace meridex {

namespace {

Error error_at(const Where& where, ErrorCode code) {
  Error error;
  error.code = code;
  error.file = where.file;
  // A counter, when set, is asked only here, so a pass need not count lines as it goes.
  error.line = where.counter ? where.counter->line() : where.line;
  return error;
}

}  // namespace

void raise(const Where& where, ErrorCode code) { throw error_at(where, code); }

void raise(const Where& where, ErrorCode code, std::string_view detail) {
  Error error = error_at(where, code);
  error.detail.emplace(detail);
  throw error;
}

void raise_hinted(const Where& where, ErrorCode code, std::string_view detail, std::string hint) {
  Error error = error_at(where, code);
  error.detail.emplace(detail);
  error.hint = std::move(hint);
  throw error;
}

std::string report_text(const Error& error) {
  std::string text;
  // A detail may hold any byte; it is kept whole.
  if (error.detail) text += "\n" + *error.detail + "\n";
  text += error.file + ": " + error_messages[static_cast<std::size_t>(error.code)];
  if (error.line != 0) text += " on line " + std::to_string(error.line);
  return text + "\n";
}

}  // namespace meridex
