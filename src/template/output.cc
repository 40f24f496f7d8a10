#include "template/output.h"

#include <unistd.h>

#include <cerrno>

namespace meridex {

Output::Output(int fd)
    : buffer_(new char[BUFFER_SIZE]), cursor_(buffer_.get()), limit_(buffer_.get() + BUFFER_SIZE), fd_(fd) {}

Output::~Output() { flush(); }

void Output::write_all(std::string_view bytes) {
  if (fd_ < 0) return;
  while (!bytes.empty() && !failed_) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0)
      bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      failed_ = true;
  }
}

void Output::put_large(std::string_view bytes) {
  flush();
  // A piece as large as the buffer, such as a whole block of plain template,
  // goes straight through.
  if (bytes.size() >= BUFFER_SIZE) {
    write_all(bytes);
    return;
  }
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  cursor_ = buffer_.get() + bytes.size();
}

bool Output::flush() {
  write_all(std::string_view(buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get())));
  cursor_ = buffer_.get();
  return !failed_;
}

}  // namespace meridex
