/*
 * Runs templates held in strings through either a byte-at-a-time reference scanner or the tool's
 * Template scanner, and collects each pass's output and error report. Each template is written to
 * a temporary file first. run clears evaluated symbols, gives the scan an Output on a second
 * temporary file, and turns a thrown Error into the report text. It then reads that file back as
 * the output. tool_passes reuses one Template for every scene, so anything it keeps between scenes
 * takes effect.
 */
#include "reference_scanner.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "base/chars.h"
#include "base/file.h"
#include "definitions/builtins.h"
#include "definitions/values.h"
#include "template/scanner.h"
#include "template/substitute.h"

namespace meridex {

namespace {

// Every template byte comes through here, so line counting and the dropping
// of a carriage return before a newline happen in exactly one place.
int read_char(Definitions& S, std::FILE* in) {
  int c = std::getc(in);
  // A CR followed by LF becomes a single LF. A lone CR is kept, and the byte after it is pushed
  // back.
  if (c == '\r') {
    const int next = std::getc(in);
    if (next == '\n')
      c = '\n';
    else if (next != EOF)
      std::ungetc(next, in);
  }
  if (c == '\n') ++S.where.line;
  return c;
}

void scan_reference(Definitions& S, std::FILE* in, Output& out) {
  std::int64_t skip_depth = 0;
  std::string name;
  S.where.line = 1;
  while (!std::feof(in)) {
    const int c = read_char(S, in);
    if (c == '@') {
      // Inside a skipped block the @ opens no marker, and the bytes after it are dropped as
      // ordinary skipped text.
      if (skip_depth > 0) continue;  // dropped; what follows is plain text
      name.clear();
      bool closed = false;
      for (;;) {
        const int ch = read_char(S, in);
        if (ch == EOF) break;
        if (ch == '@') {
          closed = true;
          break;
        }
        name.push_back(static_cast<char>(ch));
        // A name that reaches TEXT_MAX without a closing @ is given back as plain text, with "@"
        // and the collected bytes written out.
        if (name.size() == TEXT_MAX) break;
      }
      if (closed) {
        write_symbol(S, out, name);
      } else {
        // Not a marker after all: give back every byte collected.
        out.put("@");
        out.put(name);
      }
    } else if (c == '&') {
      const int d = read_char(S, in);  // consumed whatever it is
      if (is_letter(d)) {
        name.assign(1, static_cast<char>(d));
        for (;;) {
          // The character that ends the name is dropped.
          const int ch = read_char(S, in);
          if (name.size() == TEXT_MAX || !is_name_char(ch)) break;
          name.push_back(static_cast<char>(ch));
        }
        // Taken even inside a left-out block, so its effects happen there too.
        const double value = symbol_value(S, name);
        // A false symbol opens a skipped block, and so does any &name inside one. Each & followed
        // by a non-letter closes one level. For example, "&a x& " with a = 0 skips " x".
        if (value <= 0.0 || skip_depth > 0) ++skip_depth;
      } else if (skip_depth > 0) {
        --skip_depth;
      }
    } else if (c != EOF && skip_depth == 0) {
      const char byte = static_cast<char>(c);
      out.put(std::string_view(&byte, 1));
    }
  }
}

File file_holding(const std::string& text) {
  File file(std::tmpfile());
  std::fwrite(text.data(), 1, text.size(), file.get());
  std::fflush(file.get());
  std::rewind(file.get());
  return file;
}

std::string contents(std::FILE* file) {
  std::string bytes;
  std::rewind(file);
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  return bytes;
}

template <class Scan>
Pass run(Definitions& S, Scan&& scan) {
  clear_evaluated(S);
  File out(std::tmpfile());
  Pass pass;
  {
    Output output(fileno(out.get()));
    try {
      scan(output);
    } catch (const Error& error) {
      pass.report = report_text(error);
    }
  }
  pass.output = contents(out.get());
  return pass;
}

}  // namespace

Pass reference_pass(Definitions& S, const std::string& text) {
  File in = file_holding(text);
  return run(S, [&](Output& output) { scan_reference(S, in.get(), output); });
}

Pass tool_pass(Definitions& S, const std::string& text, std::size_t memory_limit) {
  File in = file_holding(text);
  // The dup gives Template its own descriptor on the same open file, so it shares in's offset.
  Template pass(Descriptor(::dup(fileno(in.get()))), memory_limit);
  return run(S, [&](Output& output) { pass.scan(S, output); });
}

std::vector<Pass> tool_passes(Definitions& S, const std::string& text, const ToolSetup& setup, std::size_t scenes) {
  File in = file_holding(text);
  Template pass(Descriptor(::dup(fileno(in.get()))), setup.memory_limit, setup.block_size);
  std::vector<Pass> passes;
  LineRuns lines;
  for (std::size_t scene = 0; scene < scenes; ++scene) {
    // The same LineRuns object is reused across scenes, and each pass copies its runs out.
    passes.push_back(run(S, [&](Output& output) { pass.scan(S, output, setup.map_lines ? &lines : nullptr); }));
    if (setup.map_lines) passes.back().lines = lines.runs();
  }
  return passes;
}

}  // namespace meridex
