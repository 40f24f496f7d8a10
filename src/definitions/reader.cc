#include "definitions/reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/chars.h"
#include "definitions/rest_of_line.h"
#include "expr/numeric.h"

namespace meridex {

namespace {

// Reads the next line into S.line, dropping a carriage return that stands
// right before a newline. Counts the line. Returns false at the end of the
// file.
bool read_line(Definitions& S, std::FILE* file) {
  S.line.clear();
  bool any = false;
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (!any) ++S.where.line;
    any = true;
    if (c == '\r') {
      const int next = std::getc(file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file);
    }
    if (c == '\n') {
      // A line of exactly 255 characters loses its newline, not a character.
      if (S.line.size() < TEXT_MAX) S.line.push_back('\n');
      break;
    }
    if (S.line.size() == TEXT_MAX) raise(S.where, ERR_LINE_TOO_LONG, line_text(S));
    S.line.push_back(static_cast<char>(c));
  }
  // A failing read must end the run, not be retried for ever.
  if (std::ferror(file)) raise(S.where, ERR_FILE_SYSTEM, S.where.file);
  return any;
}

bool is_word_token(TokenType token) {
  return token == TOK_IDENTIFIER || token == TOK_NUMSCENE || (token >= TOK_OR && token <= TOK_ACOS);
}

// Why a number file did not open, and where a relative name was looked for:
// in the folder meridex runs in, not the definition file's.
std::string cannot_open_hint(const std::string& name) {
  const int reason = errno;
  std::string hint = name + ": " + std::strerror(reason);
  if (name.starts_with("/")) return hint;
  std::vector<char> folder(4096);
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    folder.assign(errno == ERANGE ? 2 * folder.size() : 1, '\0');
    if (folder.size() == 1) break;
  }
  hint += "; number file names are relative to the folder meridex runs in";
  if (folder[0] == '/') hint += std::string(", here ") + folder.data();
  return hint;
}

[[noreturn]] void syntax_error(Definitions& S) { raise(S.where, ERR_SYNTAX, line_text(S)); }

// A comment written as in other languages: the same error, with the way.
void comment_line_error(Definitions& S) {
  const std::string_view line = line_text(S);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return;
  const std::string_view rest = line.substr(first);
  if (!rest.starts_with("#") && !rest.starts_with("//")) return;
  raise_hinted(S.where, ERR_SYNTAX, line,
               S.where.file + ":" + std::to_string(S.where.line) + ": \"" +
                   std::string(rest.substr(0, rest[0] == '#' ? 1 : 2)) +
                   "\" does not begin a comment: comments go in braces, { like this }");
}

void define_expression_symbol(Definitions& S, Symbol& symbol) {
  symbol.expression = parse_expression(S);
  symbol.kind = SYM_EXPRESSION;
  if (S.lexer.token != TOK_COMMA) {
    warn_ignored_rest(S, StatementEnd::EXPRESSION);
    return;
  }
  double sign = 1.0;
  next_token(S);
  if (S.lexer.token == TOK_MINUS) {
    sign = -1.0;
    next_token(S);
  } else if (S.lexer.token == TOK_PLUS) {
    next_token(S);
  }
  if (S.lexer.token != TOK_NUMBER) syntax_error(S);
  symbol.value = sign * S.lexer.value;
  // Not read as a token: an unclosed quote there would be an error.
  skip_blanks(S.lexer);
  warn_ignored_rest(S, StatementEnd::START_VALUE);
}

void define_file_symbol(Definitions& S, Symbol& symbol) {
  next_token(S);
  // Only a word or a quoted text names a file; anything else would leave the
  // symbol's own name in the token text and open that instead.
  if (!is_word_token(S.lexer.token) && S.lexer.token != TOK_QUOTE) syntax_error(S);
  symbol.kind = SYM_FILE;
  symbol.number_file.reset(std::fopen(S.lexer.text.c_str(), "r"));
  symbol.number_file_name = S.lexer.text;
  if (!symbol.number_file)
    raise_hinted(S.where, ERR_FILE_SYSTEM, S.lexer.text, cannot_open_hint(S.lexer.text));
  next_token(S);
  warn_ignored_rest(S, StatementEnd::OTHER);
}

void define_string_symbol(Definitions& S, Symbol& symbol) {
  symbol.kind = SYM_STRING;
  symbol.text = S.lexer.text;
  next_token(S);
  warn_ignored_rest(S, StatementEnd::OTHER);
}

// Symbols reading one file: each opened it for itself and reads it from its
// start, so they take the same numbers. Once per file, at its last reader.
void warn_shared_number_files(Definitions& S) {
  std::vector<std::vector<const Symbol*>> groups;
  for (const Symbol& symbol : S.symbols.all()) {
    struct stat id {};
    if (symbol.kind != SYM_FILE || ::fstat(fileno(symbol.number_file.get()), &id) != 0 ||
        !S_ISREG(id.st_mode))
      continue;
    auto same =
        std::find_if(groups.begin(), groups.end(), [&](const std::vector<const Symbol*>& group) {
          struct stat first {};
          return ::fstat(fileno(group.front()->number_file.get()), &first) == 0 &&
                 first.st_dev == id.st_dev && first.st_ino == id.st_ino;
        });
    if (same == groups.end())
      groups.push_back({&symbol});
    else
      same->push_back(&symbol);
  }
  for (const std::vector<const Symbol*>& group : groups) {
    if (group.size() < 2 ||
        !S.warnings.first("shared number file " + group.front()->number_file_name))
      continue;
    std::string names;
    for (std::size_t i = 0; i < group.size(); ++i)
      names += (i == 0                  ? ""
                : i + 1 == group.size() ? " and "
                                        : ", ") +
               ("\"" + group[i]->name + "\" (line " + std::to_string(group[i]->line) + ")");
    S.warnings.print(
        S.definition_file + ":" + std::to_string(group.back()->line),
        names + " read the same file, " + group.front()->number_file_name +
            ": each symbol reads the file from its start, so they take the same numbers; give each "
            "symbol a file of its own");
  }
}

}  // namespace

std::string_view line_text(const Definitions& S) {
  // A line is quoted as a C text would be: up to a NUL byte in it.
  std::string_view line = S.line;
  return line.substr(0, line.find('\0'));
}

void read_definitions(Definitions& S, std::FILE* file) {
  S.definition_file = S.where.file;
  S.where.line = 0;
  while (read_line(S, file)) {
    lexer_begin(S, S.line);
    switch (S.lexer.token) {
      case TOK_IDENTIFIER: {
        // Entered before the rest of the line is looked at.
        Symbol& symbol = insert_symbol(S, S.lexer.text);
        symbol.line = S.where.line;
        next_token(S);
        if (S.lexer.token != TOK_EQUAL) syntax_error(S);
        next_token(S);
        if (S.lexer.token == TOK_HASH)
          define_file_symbol(S, symbol);
        else if (S.lexer.token == TOK_QUOTE)
          define_string_symbol(S, symbol);
        else
          define_expression_symbol(S, symbol);
        break;
      }
      case TOK_NUMSCENE:
        next_token(S);
        if (S.lexer.token != TOK_EQUAL) syntax_error(S);
        next_token(S);
        if (S.lexer.token != TOK_NUMBER) syntax_error(S);
        S.num_scenes = truncate_to_int32(S.lexer.value);
        S.num_scenes_line = S.where.line;
        next_token(S);
        warn_ignored_rest(S, StatementEnd::OTHER);
        break;
      case TOK_END:
        break;
      default:
        comment_line_error(S);
        syntax_error(S);
    }
  }
  S.where.line = 0;
  warn_shared_number_files(S);
}

std::string num_scenes_hint(const Definitions& S) {
  if (S.num_scenes > 0 || S.num_scenes_line == 0) return "";
  const std::string place = S.definition_file + ":" + std::to_string(S.num_scenes_line) + ": ";
  // A count beyond the 32-bit range reads as the lowest number there is.
  if (S.num_scenes == INT32_MIN) return place + "num_scenes can be at most 2147483647";
  return place +
         "num_scenes must be above 0: it is the number of frames to write, and this line makes "
         "it " +
         std::to_string(S.num_scenes);
}

}  // namespace meridex
