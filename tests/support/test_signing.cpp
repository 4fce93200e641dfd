#include "support/test_signing.h"

#include <sodium.h>

#include <array>
#include <cassert>

#include "security/crypto_base64.h"

namespace vantmoor::testing {

std::string TestKey::public_key_text() const {
  return security::encode_base64(
      std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
}

TestKey make_test_key(std::uint8_t seed) {
  [[maybe_unused]] int ready = sodium_init();
  assert(ready >= 0);
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed_bytes{};
  seed_bytes.fill(seed);
  TestKey key;
  key.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(key.public_key.data(),
                           reinterpret_cast<unsigned char*>(key.secret_key.data()),
                           seed_bytes.data());
  return key;
}

std::string sign_bytes(std::string_view payload, const TestKey& key) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       reinterpret_cast<const unsigned char*>(key.secret_key.data()));
  return signature;
}

std::string sign_payload(std::string_view payload, const TestKey& key) {
  return envelope_document(security::encode_base64(payload),
                           security::encode_base64(sign_bytes(payload, key)));
}

std::string envelope_document(std::string_view payload_text, std::string_view signature_text) {
  std::string out = R"({"payload":")";
  out += payload_text;
  out += R"(","signature":")";
  out += signature_text;
  out += R"("})";
  return out;
}

}  // namespace vantmoor::testing
