/*
 * Signs a made-up installer at run time, then checks three layers: the minisign signature itself,
 * the version named in its trusted comment, and the update check that joins both and takes key and
 * signature in Base64. The first layer returns the trusted comment, which the second reads for a
 * version field. Damaged inputs are made by decoding one line of a signature file, changing bytes
 * and encoding it again, so the text stays readable and the change reaches the intended field.
 */
#include "security/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "security/crypto_base64.h"
#include "security/signed_version.h"
#include "security/update_signature.h"
#include "support/minisign_signer.h"

namespace vantmoor::security {
namespace {

using test_support::MinisignSigner;

// The literal is split because "\x7fE" would be read as one longer hex escape. The length 21 is
// one byte plus the 20 of the text, and the filler brings the total to 3021 bytes.
const std::string INSTALLER = std::string(
                                  "\x7f"
                                  "ELF installer bytes\n",
                                  21) +
                              std::string(3000, 'x');

// Replaces one Base64 line of a minisign file with the encoding of its bytes
// after `edit` has changed them.
template <typename Edit>
std::string edit_line(const std::string& file, int line_index, Edit edit) {
  std::size_t begin = 0;
  for (int i = 0; i < line_index; ++i)
    begin = file.find('\n', begin) + 1;
  std::size_t end = file.find('\n', begin);
  std::string bytes = *decode_base64(file.substr(begin, end - begin));
  edit(bytes);
  // The tail starts at the line break, so the file keeps its line structure.
  return file.substr(0, begin) + encode_base64(bytes) + file.substr(end);
}

class Minisign : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so all tests share the two signers and must not
  // depend on changing them.
  static void SetUpTestSuite() {
    signer_ = new MinisignSigner();
    other_ = new MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }
  // Static because SetUpTestSuite runs without a fixture object.
  static MinisignSigner* signer_;
  static MinisignSigner* other_;
};
MinisignSigner* Minisign::signer_ = nullptr;
MinisignSigner* Minisign::other_ = nullptr;

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
  // False gives the prehashed form, true the legacy one that signs the file's bytes directly. The
  // verifier gets no hint and must tell them apart from the signature.
  for (bool legacy : {false, true}) {
    std::string signature = signer_->sign(INSTALLER, "timestamp:1\tversion:0.2.8", legacy);
    auto verified = verify_minisign(signer_->public_key_file(), signature, INSTALLER);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->trusted_comment, "timestamp:1\tversion:0.2.8");
  }
}

TEST_F(Minisign, RefusesEveryAlteration) {
  const std::string key = signer_->public_key_file();
  const std::string signature = signer_->sign(INSTALLER, "version:0.2.8");
  std::string flipped_file = INSTALLER;
  // Flips a single bit, well inside the filler.
  flipped_file[100] ^= 1;
  std::string tampered_comment = signature;
  // Replaces five characters by five, so the layout stays the same and only the global signature,
  // which covers the trusted comment, can notice.
  tampered_comment.replace(tampered_comment.find("0.2.8"), 5, "0.2.9");

  // A decoded signature line holds two bytes of algorithm, eight of key id and then 64 of
  // signature. Hence b[1] changes the algorithm, b[2] the key id and b[20] the signature itself. A
  // wrong key id has its own message, apart from a failed verification.
  struct Case {
    const char* name;
    std::string key, signature, bytes, message;
  } cases[] = {
      {"flipped byte in the file", key, signature, flipped_file, MINISIGN_VERIFICATION_FAILED},
      {"flipped byte in the signature", key,
       edit_line(signature, 1, [](std::string& b) { b[20] ^= 1; }), INSTALLER,
       MINISIGN_VERIFICATION_FAILED},
      {"changed trusted comment", key, tampered_comment, INSTALLER, MINISIGN_VERIFICATION_FAILED},
      {"flipped byte in the global signature", key,
       edit_line(signature, 3, [](std::string& b) { b[5] ^= 1; }), INSTALLER,
       MINISIGN_VERIFICATION_FAILED},
      {"other key id in the signature", key,
       edit_line(signature, 1, [](std::string& b) { b[2] ^= 1; }), INSTALLER,
       MINISIGN_KEY_MISMATCH},
      {"signed by another key", other_->public_key_file(), signature, INSTALLER,
       MINISIGN_KEY_MISMATCH},
      {"unknown algorithm", key, edit_line(signature, 1, [](std::string& b) { b[1] = 'X'; }),
       INSTALLER, MINISIGN_UNSUPPORTED_ALGORITHM},
      {"signature line cut short", key,
       edit_line(signature, 1, [](std::string& b) { b.pop_back(); }), INSTALLER,
       MINISIGN_INVALID_ENCODING},
      {"no trusted comment", key, signature.substr(0, signature.find("trusted comment:")),
       INSTALLER, MINISIGN_INVALID_ENCODING},
      {"key without its comment line", key.substr(key.find('\n') + 1), signature, INSTALLER,
       MINISIGN_INVALID_ENCODING},
  };
  for (const Case& c : cases) {
    auto verified = verify_minisign(c.key, c.signature, c.bytes);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), c.message) << c.name;
  }
}

TEST(SignedVersion, DecidesByTheFirstVersionField) {
  // Build metadata counts: 0.2.8+1 and 0.2.8 are different versions here.
  const std::string mismatch =
      "The update was signed for version 0.2.8+1 but the update endpoint announced version "
      "0.2.8. The endpoint response may have been tampered with to force installing a "
      "different release.";
  const std::string unsigned_version =
      "The update signature does not specify the version it was signed for, which "
      "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
      "`requireSignedVersion`.";
  // Fields are separated by tabs, and the first one starting with "version:" decides, even if a
  // later one would match; "vers" is not such a field. Leading v's are ignored for real version
  // numbers on either side, but "vnightly" and "nightly" are no version numbers and must be equal
  // as text. Without a version field, the require flag decides between refusal and acceptance.
  struct Case {
    const char* comment;
    const char* announced;
    bool require;
    std::string message;  // empty: accepted
  } cases[] = {
      {"timestamp:1\tversion:0.2.8", "0.2.8", true, ""},
      {"version:vv0.2.8", "0.2.8", true, ""},
      {"version:0.2.8", "v0.2.8", true, ""},
      {"version:0.2.8-beta.1", "0.2.8-beta.1", true, ""},
      {"version:0.2.8+1", "0.2.8", true, mismatch},
      {"version:0.2.8+1\tversion:0.2.8", "0.2.8", true, mismatch},
      {"vers\tversion:0.2.8", "0.2.8", true, ""},
      {"version:nightly", "nightly", true, ""},
      {"version:vnightly", "nightly", true,
       "The update was signed for version vnightly but the update endpoint announced version "
       "nightly. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"timestamp:1\tfile:launcher", "0.2.8", true, unsigned_version},
      {"timestamp:1\tfile:launcher", "0.2.8", false, ""},
  };
  for (const Case& c : cases) {
    auto checked = check_signed_version(c.comment, c.announced, c.require);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.comment << " / " << c.announced << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.comment;
      EXPECT_EQ(checked.error(), c.message) << c.comment;
    }
  }
}

TEST_F(Minisign, UpdateSignatureChecksKeySignatureAndSignedVersion) {
  // Key and signature are whole minisign files, encoded once more as a single Base64 text.
  const std::string key = encode_base64(signer_->public_key_file());
  const std::string signature = encode_base64(signer_->sign(INSTALLER, "version:0.2.8"));
  EXPECT_TRUE(verify_update_signature(key, signature, INSTALLER, "0.2.8", true));

  // The signature is genuine for these bytes; only the announced version differs from the signed
  // one.
  auto other_version = verify_update_signature(key, signature, INSTALLER, "0.2.9", true);
  ASSERT_FALSE(other_version);
  EXPECT_NE(other_version.error().find("signed for version 0.2.8"), std::string::npos);

  auto not_base64 = verify_update_signature(key, "%%%", INSTALLER, "0.2.8", true);
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error(), BASE64_DECODE_ERROR);

  // These two bytes are good Base64 ("//4=") but not valid UTF-8, so the failure comes one step
  // later than for "%%%". The message quotes the encoded text, not the bytes.
  auto not_text = verify_update_signature(key, encode_base64("\xff\xfe"), INSTALLER, "0.2.8", true);
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(),
            "Failed to decode \"//4=\" into text. Give the contents of the signature file as a "
            "string.");
}

}  // namespace
}  // namespace vantmoor::security
