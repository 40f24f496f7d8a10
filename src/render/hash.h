#pragma once
// SHA-256 of bytes and of files, written as 64 hexadecimal digits.

#include <string>
#include <string_view>

#include <openssl/evp.h>

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  /// Adds the contents of a file; false with errno set when it cannot be read.
  bool add_file(const std::string& path);
  /// The digest in hexadecimal; the object starts over.
  std::string hex();

 private:
  EVP_MD_CTX* context_;
};

/// The hash of a file's contents; throws RenderFailure when it cannot be read.
std::string hash_file(Sha256& sha, const std::string& path);
