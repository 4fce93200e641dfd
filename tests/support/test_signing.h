// Real Ed25519-signed feed documents for tests, made with seeded test keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/feed_records.h"
#include "security/crypto_ed25519.h"

namespace vantmoor::test_support {

struct TestKey {
  security::Ed25519PublicKey public_key{};
  std::string secret_key;  // libsodium's 64-byte form: seed followed by public key

  // Standard Base64 of the public key: the form the launcher is built with.
  std::string public_key_text() const;
};

// The same seed always gives the same key; different seeds, different keys.
TestKey make_test_key(std::uint8_t seed = 1);

// The detached 64-byte signature of `payload`.
std::string sign_bytes(std::string_view payload, const TestKey& key = make_test_key());

// An envelope document {"payload":"<Base64>","signature":"<Base64>"} over the
// exact payload bytes.
std::string sign_payload(std::string_view payload, const TestKey& key = make_test_key());

// An envelope document from already-encoded field texts, for malformed cases.
std::string envelope_document(std::string_view payload_text, std::string_view signature_text);

// --- Manifests (needs the record writers) -----------------------------------

// The compact JSON of a manifest, releases in their stored form.
std::string manifest_json(const records::Manifest& manifest);

struct SignedFeed {
  std::string document;         // the envelope document bytes
  std::string public_key_text;  // Base64 of the key that verifies it
};

SignedFeed sign_manifest(const records::Manifest& manifest, const TestKey& key = make_test_key());

// A release that passes every rule of a signed feed whose packages lie under
// `origin` + "/distribution/" + `channel`: a single-file package.
records::Release test_release(std::string id, std::string_view origin,
                              std::string_view channel = "stable");

// A manifest of `channel`, sequence 1, published 2026-01-01T00:00:00Z and
// expiring 2036-01-01T00:00:00Z.
records::Manifest test_manifest(std::vector<records::Release> games = {},
                                std::string channel = "stable");

}  // namespace vantmoor::test_support
