#pragma once
// libpng reports an error by a jump back to the call that set it up; the
// message is kept for the caller to tell. Only plain C objects may live
// between that setjmp and the jumps to it.

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace meridex {

/// Where an error of libpng jumps back to, and its message.
struct PngJump {
  std::jmp_buf at;
  char message[200];
};

/// libpng's error callback: keeps the message and jumps back.
[[noreturn]] inline void on_png_error(png_structp png, png_const_charp message) {
  PngJump* jump = static_cast<PngJump*>(png_get_error_ptr(png));
  std::snprintf(jump->message, sizeof jump->message, "%s", message);
  std::longjmp(jump->at, 1);
}

/// libpng's warning callback: warnings change nothing here.
inline void on_png_warning(png_structp, png_const_charp) {}

}  // namespace meridex
