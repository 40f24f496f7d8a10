#include "template/scanner.h"

#include <cstdint>
#include <string>

#include "driver/errors.h"
#include "expr/evaluator.h"
#include "template/substitute.h"

namespace {

constexpr std::size_t NAME_MAX = 255;

bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(int c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Every template byte comes through here, so line counting and the dropping
// of a carriage return before a newline happen in exactly one place.
int read_char(std::FILE* in) {
  int c = std::getc(in);
  if (c == '\r') {
    int next = std::getc(in);
    if (next == '\n')
      c = '\n';
    else if (next != EOF)
      std::ungetc(next, in);
  }
  if (c == '\n') ++current_line;
  // A read error would otherwise look like an end that never comes.
  if (c == EOF && std::ferror(in)) report_error(ERR_FILE_SYSTEM, current_file_name);
  return c;
}

}  // namespace

void scan_template(std::FILE* in, std::FILE* out) {
  // 64 bits: nesting deeper than this would take more template than exists.
  std::int64_t skip_depth = 0;
  std::string name;
  current_line = 1;
  while (!std::feof(in)) {
    int c = read_char(in);
    if (c == '@') {
      if (skip_depth > 0) continue;  // dropped; what follows is plain text
      name.clear();
      bool closed = false;
      for (;;) {
        int ch = read_char(in);
        if (ch == EOF) break;
        if (ch == '@') {
          closed = true;
          break;
        }
        name.push_back(static_cast<char>(ch));
        if (name.size() == NAME_MAX) break;
      }
      if (closed) {
        write_symbol(out, name);
      } else {
        // Not a marker after all: give back every byte collected.
        std::fputc('@', out);
        std::fwrite(name.data(), 1, name.size(), out);
      }
    } else if (c == '&') {
      int d = read_char(in);  // consumed whatever it is
      if (is_letter(d)) {
        name.assign(1, static_cast<char>(d));
        for (;;) {
          // The character that ends the name is dropped.
          int ch = read_char(in);
          if (name.size() == NAME_MAX || !is_name_char(ch)) break;
          name.push_back(static_cast<char>(ch));
        }
        // Taken even inside a left-out block, so its effects happen there too.
        double value = symbol_value(name);
        if (value <= 0.0 || skip_depth > 0) ++skip_depth;
      } else if (skip_depth > 0) {
        --skip_depth;
      }
    } else if (c != EOF && skip_depth == 0) {
      std::fputc(c, out);
    }
  }
}
