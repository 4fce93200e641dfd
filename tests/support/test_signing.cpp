/*
 * Turns records into signed feed documents and supplies the keys and sample records for them.
 * sign_manifest runs the whole path: the manifest becomes JSON, the JSON bytes are signed, and
 * both go Base64-encoded into an envelope that is returned with the public key's text. The key
 * must come from make_test_key, which also initialises libsodium.
 */
#include "support/test_signing.h"

#include <sodium.h>

#include <array>
#include <cassert>

#include "records/record_io.h"
#include "security/crypto_base64.h"

namespace vantmoor::test_support {

std::string TestKey::public_key_text() const {
  return security::encode_base64(
      std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
}

TestKey make_test_key(std::uint8_t seed) {
  // sodium_init returns 0 the first time and 1 when already initialised, so repeated calls pass.
  // It stays outside the assert because NDEBUG builds drop the assert's expression, and then
  // `ready` is unused.
  [[maybe_unused]] int ready = sodium_init();
  assert(ready >= 0);
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed_bytes{};
  // The one-byte seed is repeated over the whole seed: 1 gives 32 bytes of 0x01. That makes keys
  // reproducible between runs.
  seed_bytes.fill(seed);
  TestKey key;
  // libsodium writes through a raw pointer, so the string needs its full 64 bytes beforehand.
  key.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(key.public_key.data(),
                           reinterpret_cast<unsigned char*>(key.secret_key.data()),
                           seed_bytes.data());
  return key;
}

std::string sign_bytes(std::string_view payload, const TestKey& key) {
  std::string signature(crypto_sign_BYTES, '\0');
  // The length output may be null because a detached signature has the fixed size already
  // allocated above.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       reinterpret_cast<const unsigned char*>(key.secret_key.data()));
  return signature;
}

std::string sign_payload(std::string_view payload, const TestKey& key) {
  // The signature covers the raw payload, not its Base64 text, so a verifier must decode the
  // payload first.
  return envelope_document(security::encode_base64(payload),
                           security::encode_base64(sign_bytes(payload, key)));
}

// Both texts are inserted without JSON escaping. Base64 needs none, and other text reaches the
// document exactly as given.
std::string envelope_document(std::string_view payload_text, std::string_view signature_text) {
  std::string out = R"({"payload":")";
  out += payload_text;
  out += R"(","signature":")";
  out += signature_text;
  out += R"("})";
  return out;
}

std::string manifest_json(const records::Manifest& manifest) {
  std::string out = R"({"schema":)" + std::to_string(manifest.schema) + R"(,"channel":)";
  // No quotes are written around string values here; escape_json_string has to supply them.
  records::escape_json_string(out, manifest.channel);
  out += R"(,"sequence":)" + std::to_string(manifest.sequence) + R"(,"publishedAt":)";
  records::escape_json_string(out, manifest.publishedAt);
  out += R"(,"expiresAt":)";
  records::escape_json_string(out, manifest.expiresAt);
  out += R"(,"games":[)";
  for (std::size_t i = 0; i < manifest.games.size(); ++i) {
    if (i)
      out += ',';
    records::serialize_release(manifest.games[i], out);
  }
  out += ']';
  // Without a preset the key is left out altogether rather than written as null.
  if (manifest.joinPreset) {
    const auto& preset = *manifest.joinPreset;
    out += R"(,"joinPreset":{"serverName":)";
    records::escape_json_string(out, preset.serverName);
    out += R"(,"serverHost":)";
    records::escape_json_string(out, preset.serverHost);
    out += R"(,"serverPort":)" + std::to_string(preset.serverPort) + R"(,"networkMode":)";
    records::escape_json_string(out, preset.networkMode);
    out += '}';
  }
  return out + '}';
}

SignedFeed sign_manifest(const records::Manifest& manifest, const TestKey& key) {
  return {sign_payload(manifest_json(manifest), key), key.public_key_text()};
}

records::Release test_release(std::string id, std::string_view origin, std::string_view channel) {
  const std::string digest(64, 'c');
  records::Release release;
  release.id = std::move(id);
  release.title = "Test Game";
  release.version = "1.0.0";
  release.protocol = "portable-v1";
  release.adapter = "windows-portable";
  release.archiveSha256 = digest;
  // Reads release.id because `id` was moved from above. The path repeats the digest, so "demo" on
  // "stable" gives /distribution/stable/files/<64 c's>/demo.zip.
  release.archiveUrl = std::string(origin) + "/distribution/" + std::string(channel) + "/files/" +
                       digest + "/" + release.id + ".zip";
  release.archiveSize = 100;
  // Equals the size of the single file listed below; change both together.
  release.unpackedSize = 4;
  release.executable = "game.exe";
  release.files = {{"game.exe", std::string(64, 'e'), 4}};
  return release;
}

records::Manifest test_manifest(std::vector<records::Release> games, std::string channel) {
  records::Manifest manifest;
  manifest.schema = 1;
  manifest.channel = std::move(channel);
  manifest.sequence = 1;
  manifest.publishedAt = "2026-01-01T00:00:00Z";
  manifest.expiresAt = "2036-01-01T00:00:00Z";
  manifest.games = std::move(games);
  return manifest;
}

}  // namespace vantmoor::test_support
