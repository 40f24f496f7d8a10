/*
 * Wraps an OpenSSL digest context for SHA-256: bytes, or a file's blocks through read_blocks, are
 * fed in with add, and hex finishes the digest, writes it as lowercase hexadecimal and starts the
 * context over, so one object can hash input after input.
 */
#include "render/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "base/file.h"
#include "render/failure.h"
#include "render/files.h"

namespace meridex {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::add(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }

bool Sha256::add_file(const std::string& path) {
  return read_blocks(path, [this](std::string_view block) { add(block); });
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  // Starting over here lets the next add begin a fresh digest without a new context.
  EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, then low: a byte 0xa5 gives "a5".
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

std::string hash_file(Sha256& sha, const std::string& path) {
  if (!sha.add_file(path)) {
    // The reason is taken before hex runs, since hex's calls may change errno.
    const std::string reason = system_reason();
    // Drops whatever part of the file was added, so the next hash through sha starts clean.
    sha.hex();
    fail("cannot read " + path + ": " + reason);
  }
  return sha.hex();
}

}  // namespace meridex
