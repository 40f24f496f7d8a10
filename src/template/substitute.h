#pragma once
// Writing a symbol's value in place of an @name@ marker, and the gathering of
// a scene's output bytes.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

/// Output bytes on their way to a file, gathered so that the many small
/// pieces of a marker-dense template cost a copy each rather than a library
/// call. Whoever gathers must flush however the writing ends, an error
/// included, so that the file keeps every byte written before it.
struct Output {
  std::FILE* file = nullptr;
  std::size_t used = 0;
  char buffer[1 << 16];
};

/// Hands every gathered byte to the file.
void flush(Output& out);
/// Appends bytes that fill the buffer's free space or more.
void put_large(Output& out, std::string_view bytes);
/// Appends bytes to out; inline, since a dense template puts a few pieces
/// per marker.
inline void put(Output& out, std::string_view bytes) {
  if (bytes.size() >= sizeof out.buffer - out.used) {
    put_large(out, bytes);
    return;
  }
  std::memcpy(out.buffer + out.used, bytes.data(), bytes.size());
  out.used += bytes.size();
}

/// Writes the value of the named symbol to out: a text as stored, a number in
/// its six-decimal form. An unknown name ends the run with error 11.
void write_symbol(Output& out, std::string_view name);
