/*
 * Builds the warning for text left on a line after a complete definition statement.
 * warn_ignored_rest splits the lexer's line at the current token's start into the statement and
 * the ignored rest, both trimmed. ignored_rest_advice picks the advice from the rest's first
 * character and the kind of statement: a number split at an exponent, an "&" or "|" between
 * conditions, a chained comparison, a stray ")" or comment sign, or a general rule.
 */
#include "definitions/rest_of_line.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/chars.h"

namespace meridex {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// "1e-3": the number the lexer took, and the exponent it left, as decimals.
std::string exponent_advice(std::string_view statement, std::string_view rest) {
  std::size_t digits = statement.size();
  while (digits > 0 && (is_digit(statement[digits - 1]) || statement[digits - 1] == '.')) --digits;
  const std::string_view mantissa = statement.substr(digits);
  // rest[0] is the e or E, so the scan starts after it, takes one optional sign, then digits; for
  // "e-2 * x", end stops at 3, giving "e-2".
  std::size_t end = 1;
  if (end < rest.size() && (rest[end] == '-' || rest[end] == '+')) ++end;
  const std::size_t first_digit = end;
  while (end < rest.size() && is_digit(rest[end])) ++end;
  // A mantissa that does not start with a digit, or an exponent with no digits (as "e" alone), is
  // not treated as an exponent.
  if (mantissa.empty() || !is_digit(mantissa.front()) || end == first_digit) return "";
  const std::string written = std::string(mantissa) + std::string(rest.substr(0, end));
  const double value = std::strtod(written.c_str(), nullptr);
  char text[400];
  // Fixed notation writes every integer digit, over 300 for the largest doubles; if the buffer
  // still falls short, no exponent advice is given.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return "";
  return "numbers have no exponent: write " + std::string(text, result.ptr) + " for " + written;
}

}  // namespace

std::string ignored_rest_advice(std::string_view statement, std::string_view rest, StatementEnd end) {
  const char first = rest.empty() ? '\0' : rest.front();
  // A start value gets this advice whatever the rest holds, before any other check.
  if (end == StatementEnd::START_VALUE) return "a start value is a single number: write the number itself";
  if (end == StatementEnd::EXPRESSION) {
    // Exponent advice is tried only when a digit directly precedes the e; if it yields nothing,
    // the checks below still run.
    if ((first == 'e' || first == 'E') && !statement.empty() && is_digit(statement.back())) {
      std::string advice = exponent_advice(statement, rest);
      if (!advice.empty()) return advice;
    }
    // With no "=", find gives npos and npos + 1 wraps to 0, so left is then the whole statement.
    const std::string_view left = trimmed(statement.substr(std::min(statement.find('=') + 1, statement.size())));
    // Every repeat of the first character is skipped: "|| b > 0" gives "b > 0", while "&&" alone
    // leaves right empty and gets the general advice.
    const std::string_view right = trimmed(rest.substr(std::min(rest.find_first_not_of(first), rest.size())));
    if ((first == '&' || first == '|') && !left.empty() && !right.empty()) {
      // An "or" becomes a sum tested against 0, e.g. (a > 0) + (b > 0) > 0; an "and" becomes a
      // bare product.
      const std::string both = "(" + std::string(left) + ") " + (first == '&' ? "*" : "+") + " (" +
                               std::string(right) + ")" + (first == '&' ? "" : " > 0");
      return first == '&' ? "there is no \"&\" (and \"and\" cannot be evaluated): multiply the conditions, " + both
                          : "there is no \"|\" (and \"or\" cannot be evaluated): add the conditions, " + both;
    }
    if (first == '<' || first == '>' || first == '=' || first == '!')
      return "comparisons do not chain: multiply two of them, (a < b) * (b < c)";
  }
  // These two checks and the general advice apply to every kind of statement.
  if (first == ')') return "this \")\" has no \"(\"";
  if (first == '#' || first == ';' || first == '/') return "comments go in braces: { like this }";
  return "write one statement per line, with an operator between two operands";
}

void warn_ignored_rest(Definitions& S, StatementEnd end) {
  // When the token starts at or past the line's end, nothing was ignored and no warning is made.
  if (S.lexer.start >= S.lexer.line.size()) return;
  if (!S.warnings.first("rest of " + S.where.file + ":" + std::to_string(S.where.line))) return;
  const std::string_view line = S.lexer.line;
  const std::string_view statement = trimmed(line.substr(0, S.lexer.start));
  const std::string_view rest = trimmed(line.substr(S.lexer.start));
  S.warnings.print(S.where.file + ":" + std::to_string(S.where.line),
                   "the rest of the line, \"" + std::string(rest) + "\", is ignored (the statement is \"" +
                       std::string(statement) + "\"); " + ignored_rest_advice(statement, rest, end));
}

}  // namespace meridex
