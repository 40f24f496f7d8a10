#include "definitions/number_files.h"

#include <algorithm>

#include "expr/lexer.h"

namespace meridex {

std::vector<std::string> number_files_named(std::string_view definitions) {
  std::vector<std::string> names;
  std::uint32_t number = 0;
  for (std::size_t at = 0; at < definitions.size();) {
    const std::size_t end = std::min(definitions.find('\n', at), definitions.size());
    const std::string_view line = definitions.substr(at, end - at);
    at = end + 1;
    ++number;
    Lexer lexer;
    const Where where{"", number, nullptr};
    try {
      lexer_begin(lexer, where, line);
      // A file is named by the word or quoted text right after "#".
      while (lexer.token != TOK_END && lexer.token != TOK_HASH) next_token(lexer, where);
      if (lexer.token != TOK_HASH) continue;
      next_token(lexer, where);
      const bool word = lexer.token == TOK_IDENTIFIER || lexer.token == TOK_NUMSCENE ||
                        (lexer.token >= TOK_OR && lexer.token <= TOK_ACOS) || lexer.token == TOK_QUOTE;
      if (word && !lexer.text.empty() && std::find(names.begin(), names.end(), lexer.text) == names.end())
        names.push_back(lexer.text);
    } catch (const Error&) {
      // Not a statement the language reads: nothing to watch for on it.
    }
  }
  return names;
}

}  // namespace meridex
