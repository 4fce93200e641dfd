/*
 * Implements the hasher and its hexadecimal helpers on OpenSSL's EVP interface. A hasher takes any
 * number of update calls, then one finish, whose 32 raw bytes to_hex turns into text. A failing
 * OpenSSL call aborts the process, so callers have no error to check.
 */
#include <openssl/evp.h>

#include <cassert>
#include <cstdlib>

#include "platform/sha256.h"

namespace vantmoor::platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Only an allocation failure can make these fail; treat it like one.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    std::abort();
}

// Defined here because State is incomplete in the header; state_ is set throughout, as the class
// cannot be moved.
Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
    std::abort();
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1)
    std::abort();
  assert(length == digest.size());
  return digest;
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    // 0x0f gives "0f": the leading zero stays, which keeps the length at 64.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return to_hex(hasher.finish());
}

}  // namespace vantmoor::platform
