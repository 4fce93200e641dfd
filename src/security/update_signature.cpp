/*
 * Decodes the key and signature texts, verifies the installer bytes with them, then hands the
 * trusted comment to the version rule. The first step that fails ends the check, and its failure
 * goes to the caller as it is.
 */
#include "security/update_signature.h"

#include <optional>
#include <string>

#include "security/crypto_base64.h"
#include "security/minisign.h"
#include "security/signed_version.h"
#include "security/text_rules.h"

namespace vantmoor::security {
namespace {

// The file text behind a Base64 setting or feed field.
Result<std::string> decode_file_text(std::string_view base64) {
  std::optional<std::string> bytes = decode_base64(base64);
  if (!bytes)
    return Failure{BASE64_DECODE_ERROR};
  // Well-formed Base64 can still hold bytes that are not text: "/w==" decodes to the single byte
  // 0xFF, which UTF-8 does not allow. The message quotes the Base64 input, not the decoded bytes.
  if (!is_valid_utf8(*bytes))
    return Failure{"Failed to decode \"" + std::string(base64) +
                   "\" into text. Give the contents of the signature file as a string."};
  return std::move(*bytes);
}

}  // namespace

Result<void> verify_update_signature(std::string_view public_key_base64,
                                     std::string_view signature_base64,
                                     std::string_view installer_bytes,
                                     std::string_view announced_version,
                                     bool require_signed_version) {
  ASSIGN_OR_RETURN(std::string public_key, decode_file_text(public_key_base64));
  ASSIGN_OR_RETURN(std::string signature, decode_file_text(signature_base64));
  ASSIGN_OR_RETURN(MinisignVerified verified,
                   verify_minisign(public_key, signature, installer_bytes));
  // Must stay after the verification: the comment counts only once the signature is known to cover
  // it.
  return check_signed_version(verified.trusted_comment, announced_version, require_signed_version);
}

}  // namespace vantmoor::security
