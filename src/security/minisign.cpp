/*
 * Checks a signature over a byte string in two stages, using one Ed25519 key for both. The two
 * text files are cut into lines and base64-decoded into fixed-layout records, and the key ids must
 * agree before either signature is checked. The first check covers the caller's bytes or their
 * digest; the second covers the first signature joined to the trusted comment. The comment is
 * handed back only when both have passed, and the first step that fails decides the message.
 */
#include "security/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "security/crypto_base64.h"
#include "security/crypto_ed25519.h"
#include "security/crypto_sodium.h"

namespace vantmoor::security {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t ALGORITHM_BYTES = 2;
constexpr std::string_view LEGACY_ALGORITHM = "Ed";
constexpr std::string_view PREHASHED_ALGORITHM = "ED";

// Lines without their "\n" (and a "\r" before it); a final newline ends the
// last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so they live only as long as the caller's buffer. "a\r\n\nb\n"
  // gives "a", "" and "b": an inner blank line is kept and counts towards the exact line counts
  // that both readers demand. Empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;
  Ed25519PublicKey key{};
};

struct Signature {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

Result<PublicKey> read_public_key(std::string_view file) {
  std::vector<std::string_view> lines = split_lines(file);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return Failure{MINISIGN_INVALID_ENCODING};
  std::optional<std::string> bytes = decode_base64(lines[1]);
  // The decoded line is 2 algorithm bytes, 8 key id bytes, then the key. Comparing the size
  // exactly here keeps the fixed offsets below in range.
  if (!bytes || bytes->size() != ALGORITHM_BYTES + KEY_ID_BYTES + ED25519_PUBLIC_KEY_BYTES)
    return Failure{MINISIGN_INVALID_ENCODING};
  // A key file must carry "Ed" even when the signature it is used with carries "ED"; the choice
  // between the two forms is read from the signature file alone.
  if (std::string_view(*bytes).substr(0, ALGORITHM_BYTES) != LEGACY_ALGORITHM)
    return Failure{MINISIGN_UNSUPPORTED_ALGORITHM};
  PublicKey key;
  key.key_id = bytes->substr(ALGORITHM_BYTES, KEY_ID_BYTES);
  const char* raw = bytes->data() + ALGORITHM_BYTES + KEY_ID_BYTES;
  for (std::size_t i = 0; i < ED25519_PUBLIC_KEY_BYTES; ++i)
    key.key[i] = static_cast<std::uint8_t>(raw[i]);
  return key;
}

Result<Signature> read_signature(std::string_view file) {
  std::vector<std::string_view> lines = split_lines(file);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX))
    return Failure{MINISIGN_INVALID_ENCODING};
  std::optional<std::string> bytes = decode_base64(lines[1]);
  std::optional<std::string> global = decode_base64(lines[3]);
  if (!bytes || bytes->size() != ALGORITHM_BYTES + KEY_ID_BYTES + ED25519_SIGNATURE_BYTES ||
      !global || global->size() != ED25519_SIGNATURE_BYTES)
    return Failure{MINISIGN_INVALID_ENCODING};
  Signature signature;
  signature.algorithm = bytes->substr(0, ALGORITHM_BYTES);
  if (signature.algorithm != LEGACY_ALGORITHM && signature.algorithm != PREHASHED_ALGORITHM)
    return Failure{MINISIGN_UNSUPPORTED_ALGORITHM};
  signature.key_id = bytes->substr(ALGORITHM_BYTES, KEY_ID_BYTES);
  // The size test leaves exactly ED25519_SIGNATURE_BYTES after the first 10 bytes.
  signature.signature = bytes->substr(ALGORITHM_BYTES + KEY_ID_BYTES);
  // The prefix ends with a space, so the comment starts right behind it. Further blanks must stay,
  // because the global signature is checked over these exact bytes.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  signature.global_signature = std::move(*global);
  return signature;
}

std::string blake2b_512(std::string_view bytes) {
  ensure_sodium();
  // The output length is a parameter of BLAKE2b itself, so a shorter digest would be a different
  // value and not a prefix of this one.
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  return digest;
}

}  // namespace

Result<MinisignVerified> verify_minisign(std::string_view public_key_file,
                                         std::string_view signature_file, std::string_view bytes) {
  ASSIGN_OR_RETURN(PublicKey key, read_public_key(public_key_file));
  ASSIGN_OR_RETURN(Signature signature, read_signature(signature_file));
  // Neither signed message includes the key id, so a match proves nothing yet; this test only
  // gives a wrong key its own message.
  if (signature.key_id != key.key_id)
    return Failure{MINISIGN_KEY_MISMATCH};

  // read_signature lets through just two algorithm values, so the other branch can only be the
  // legacy form.
  bool signed_bytes = signature.algorithm == PREHASHED_ALGORITHM
                          ? verify_ed25519(key.key, signature.signature, blake2b_512(bytes))
                          : verify_ed25519(key.key, signature.signature, bytes);
  if (!signed_bytes)
    return Failure{MINISIGN_VERIFICATION_FAILED};

  // The global signature covers the file signature followed by the trusted comment.
  std::string global_message = signature.signature + signature.trusted_comment;
  if (!verify_ed25519(key.key, signature.global_signature, global_message))
    return Failure{MINISIGN_VERIFICATION_FAILED};
  return MinisignVerified{std::move(signature.trusted_comment)};
}

}  // namespace vantmoor::security
