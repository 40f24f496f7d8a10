#pragma once
// A scene's output bytes on their way to its file, gathered so that the many
// small pieces of a marker-dense template cost a copy each rather than a
// system call.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace meridex {

class Output {
 public:
  /// Writes to the open descriptor fd; -1 discards every byte.
  explicit Output(int fd);
  /// Hands over what is still gathered, so that a file whose scene ended
  /// in an error keeps every byte written before it.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Appends bytes; inline, since a dense template puts a few pieces per
  /// marker.
  void put(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n >= static_cast<std::size_t>(limit_ - cursor_)) {
      put_large(bytes);
      return;
    }
    // Most pieces are short; two overlapping fixed-size copies cost less
    // than a call.
    if (n - 8 <= 8) {
      std::memcpy(cursor_, bytes.data(), 8);
      std::memcpy(cursor_ + n - 8, bytes.data() + n - 8, 8);
    } else {
      std::memcpy(cursor_, bytes.data(), n);
    }
    cursor_ += n;
  }
  /// Bytes readable after the end of a piece given to put_padded.
  static constexpr std::size_t PAD = 64;

  /// put for a piece followed by at least PAD readable bytes, such as a run
  /// of a template held in memory: copied in whole 16-byte pieces without a
  /// call when short, which costs less than finding the exact length's way.
  void put_padded(const char* from, std::size_t n) {
    if (n + PAD >= static_cast<std::size_t>(limit_ - cursor_)) {
      put_large(std::string_view(from, n));
      return;
    }
    char* to = cursor_;
    cursor_ = to + n;
    if (n > 256) {
      std::memcpy(to, from, n);
      return;
    }
    std::memcpy(to, from, 64);
    for (std::size_t i = 64; i < n; i += 64) std::memcpy(to + i, from + i, 64);
  }
  /// Hands every gathered byte to the file; false when any write so far
  /// failed.
  bool flush();

 private:
  static constexpr std::size_t BUFFER_SIZE = 1 << 16;
  void put_large(std::string_view bytes);
  void write_all(std::string_view bytes);

  std::unique_ptr<char[]> buffer_;
  // The end of the gathered bytes, and of the buffer.
  char* cursor_;
  char* limit_;
  int fd_;
  bool failed_ = false;
};

}  // namespace meridex
