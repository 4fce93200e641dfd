/*
 * Signs manifests with a throwaway key, damages one thing in the document, the manifest or the
 * key, and compares the outcome with an exact message, where an empty string means accepted. The
 * fixture supplies the key and a clock stopped at one instant, so results do not depend on the day
 * the tests run. Together the tests also pin an order of checks: size before parsing, payload
 * encoding before signature encoding, signature length before the key. A table case that damages
 * content still carries a valid signature, so the refusal must come from the rule it names.
 */
#include "security/envelope_verification.h"

#include <gtest/gtest.h>

#include <functional>

#include "security/crypto_base64.h"
#include "security/rfc3339.h"
#include "support/test_signing.h"

namespace vantmoor::security {
namespace {

using namespace std::chrono;
using records::Manifest;
using test_support::make_test_key;
using test_support::sign_manifest;
using test_support::sign_payload;
using test_support::test_manifest;
using test_support::test_release;

// The releases built below must start with this same origin to pass. A host under another name, as
// in the off_origin case, stands for a package from elsewhere.
const TrustPolicy kPolicy{"https://dist.test"};
// Copied from kPolicy, so it has to stay below it: namespace-scope objects in one file are
// initialised from top to bottom.
const std::string kOrigin = kPolicy.distribution_origin;
// Expected when the signed bytes cannot be read as exactly one manifest object. A manifest that
// can be read but holds a bad value gets kManifestRules instead, even when the bad value is the
// schema number.
constexpr const char* kUnsupportedSchema = "Signed manifest has an unsupported schema";
constexpr const char* kManifestRules =
    "Unsupported manifest schema, channel, sequence, or game count";
constexpr const char* kBadSignature = "Release signature is invalid. Nothing was installed.";
constexpr const char* kClockMessage =
    "Release manifest is expired or not yet valid; check the clock or contact the publisher";

// 2027-06-01T00:00:00Z: inside the test manifests' validity period.
const system_clock::time_point kNow = sys_days{2027y / June / 1};

// GoogleTest builds a new fixture object for each test, so a test may rely on key_ and clock_
// being untouched by the others.
class VerifyEnvelope : public ::testing::Test {
 protected:
  // The error becomes a plain string so that tables can hold accepted and refused cases in one
  // column. In the check, the first value is the expected channel (nullopt for no expectation) and
  // the second turns the clock window on or off.
  std::string outcome(std::string_view document, EnvelopeCheck check = {"stable", true}) {
    auto result = verify_envelope(document, key_.public_key, check, clock_, kPolicy);
    return result ? "" : result.error();
  }
  // Signs with key_ first, so the signature holds for whatever the manifest contains and the
  // outcome speaks about the manifest's rules alone.
  std::string outcome(const Manifest& manifest, EnvelopeCheck check = {"stable", true}) {
    return outcome(sign_manifest(manifest, key_).document, check);
  }

  // Made without an argument, this key differs from the one of make_test_key(2), which serves as
  // the foreign signer in SignatureAndKeyFailures.
  test_support::TestKey key_ = make_test_key();
  platform::FixedClock clock_{kNow};
};

TEST_F(VerifyEnvelope, AcceptsAndReturnsTheSignedManifest) {
  // Both releases use the policy's origin and different ids, because a foreign origin or a
  // repeated id would be refused.
  Manifest manifest =
      test_manifest({test_release("alpha", kOrigin), test_release("beta", kOrigin)});
  manifest.sequence = 42;
  auto result = verify_envelope(sign_manifest(manifest, key_).document, key_.public_key,
                                {"stable", true}, clock_, kPolicy);
  // Stops the test on failure, since the next check dereferences the result.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, manifest);
  EXPECT_EQ(outcome(test_manifest()), "");  // no releases at all
}

TEST_F(VerifyEnvelope, SizeLimitComesBeforeParsing) {
  // The limit is 8388608 bytes (8 MiB) of the whole document, not of the decoded payload. Padding
  // the payload to 6000000 bytes gives 6000000 / 3 * 4 = 8000000 Base64 characters, which leaves
  // room to reach the limit exactly with blanks after the envelope.
  std::string payload =
      test_support::manifest_json(test_manifest({test_release("alpha", kOrigin)}));
  payload.append(6000000 - payload.size(), ' ');  // white space after the JSON value
  std::string document = sign_payload(payload, key_);
  // Guards the subtraction below: the sizes are unsigned, so a document already over the limit
  // would wrap round to a huge fill count.
  ASSERT_LT(document.size(), 8388608u);
  document.append(8388608 - document.size(), ' ');
  EXPECT_EQ(outcome(document), "");
  EXPECT_EQ(outcome(document + " "), "Release manifest is too large");
  // A run of opening braces is not a valid envelope either, so getting the size message shows that
  // the length is judged before the parser sees the text.
  EXPECT_EQ(outcome(std::string(8388609, '{')), "Release manifest is too large");
}

TEST_F(VerifyEnvelope, EnvelopeAndEncodingFailures) {
  const std::string payload = test_support::manifest_json(test_manifest());
  const std::string payload_text = encode_base64(payload);
  // The signature covers the raw payload bytes, not their Base64 text.
  const std::string signature_text = encode_base64(test_support::sign_bytes(payload, key_));
  // Builds an envelope from two texts that are already encoded, so each field can be damaged
  // without touching the other.
  auto doc = test_support::envelope_document;
  struct Case {
    std::string document;
    const char* expected;
  };
  // The first case is the undamaged control. Cutting at '=' needs a payload whose length is not a
  // multiple of three, as otherwise there is no padding to remove. The "\\n" case puts a JSON
  // escape into the string: the envelope parses, and the line break appears only in the decoded
  // field. A 64-byte signature takes 88 characters, the last two being padding, so 86 characters
  // drop just that. The 63 and 65 byte signatures are sound Base64 and fail on length alone.
  const Case cases[] = {
      {doc(payload_text, signature_text), ""},
      {"", "Invalid signed manifest envelope"},
      {"not json", "Invalid signed manifest envelope"},
      {R"({"payload":"","signature":"","extra":""})", "Invalid signed manifest envelope"},
      {R"({"payload":"","payload":"","signature":""})", "Invalid signed manifest envelope"},
      {R"({"payload":""})", "Invalid signed manifest envelope"},
      {doc(payload_text, signature_text) + "{}", "Invalid signed manifest envelope"},
      {doc(payload_text.substr(0, payload_text.find('=')), signature_text),
       "Invalid manifest payload encoding"},
      {doc(payload_text.substr(0, 8) + "\\n" + payload_text.substr(8), signature_text),
       "Invalid manifest payload encoding"},
      {doc("Zh==", signature_text), "Invalid manifest payload encoding"},
      {doc(payload_text, signature_text.substr(0, 86)), "Invalid manifest signature encoding"},
      {doc(payload_text, "-_" + signature_text.substr(2)), "Invalid manifest signature encoding"},
      {doc(payload_text, encode_base64(std::string(63, 'x'))), "Invalid manifest signature length"},
      {doc(payload_text, encode_base64(std::string(65, 'x'))), "Invalid manifest signature length"},
      {doc(payload_text, ""), "Invalid manifest signature length"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.document), c.expected) << c.document;
  // The payload check comes before the signature check.
  EXPECT_EQ(outcome(doc("Zg", "Zg")), "Invalid manifest payload encoding");
}

TEST_F(VerifyEnvelope, SignatureAndKeyFailures) {
  // One manifest serves the whole test, so a difference in outcome comes from the signature, the
  // bytes or the key.
  const Manifest manifest = test_manifest({test_release("alpha", kOrigin)});
  const std::string payload = test_support::manifest_json(manifest);

  // Signed by another key.
  EXPECT_EQ(outcome(sign_manifest(manifest, make_test_key(2)).document), kBadSignature);

  // One payload byte changed after signing.
  std::string tampered = payload;
  // Changing a letter inside a string keeps the JSON well formed, so only the signature can tell
  // the difference.
  tampered[tampered.find("alpha")] = 'A';
  EXPECT_EQ(outcome(test_support::envelope_document(
                encode_base64(tampered), encode_base64(test_support::sign_bytes(payload, key_)))),
            kBadSignature);

  // The same JSON with other white space is other bytes.
  EXPECT_EQ(
      outcome(test_support::envelope_document(
          encode_base64(payload + " "), encode_base64(test_support::sign_bytes(payload, key_)))),
      kBadSignature);

  // This document is valid under key_; below, only the key handed to the verifier changes.
  const std::string document = sign_payload(payload, key_);
  Ed25519PublicKey not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  // The encoding of y = 1 is a real curve point, so it passes the key check that stops y = 2 and
  // is refused during signature verification. That is why the two keys give different messages.
  Ed25519PublicKey identity{};
  identity[0] = 1;  // a point of small order
  // Needed because outcome() is tied to key_.
  auto with_key = [&](const Ed25519PublicKey& key) {
    auto result = verify_envelope(document, key, {"stable", true}, clock_, kPolicy);
    return result ? "" : result.error();
  };
  EXPECT_EQ(with_key(not_a_point), "Invalid release public key");
  EXPECT_EQ(with_key(identity), kBadSignature);
  // The signature length is checked before the key.
  EXPECT_EQ(outcome(test_support::envelope_document(encode_base64(payload), "")),
            "Invalid manifest signature length");
}

TEST_F(VerifyEnvelope, ManifestRules) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    const char* expected;
  };
  // Ids run from g0 to g100, all different, so the duplicate rule cannot hide the limit of 100
  // games.
  std::vector<records::Release> many;
  for (int i = 0; i < 101; ++i)
    many.push_back(test_release("g" + std::to_string(i), kOrigin));
  // A channel name that is unknown, or known but in other letter case, breaks the manifest rules.
  // "experimental" is a known channel and fails only because the check expects "stable". With both
  // dates bad, the publication date is reported, so it is read first. An expiry equal to the
  // publication date already counts as an invalid period.
  const Case cases[] = {
      {"schema 2", [](Manifest& m) { m.schema = 2; }, kManifestRules},
      {"channel Stable", [](Manifest& m) { m.channel = "Stable"; }, kManifestRules},
      {"channel beta", [](Manifest& m) { m.channel = "beta"; }, kManifestRules},
      {"sequence 0", [](Manifest& m) { m.sequence = 0; }, kManifestRules},
      {"101 games", [&](Manifest& m) { m.games = many; }, kManifestRules},
      {"100 games", [&](Manifest& m) { m.games.assign(many.begin(), many.begin() + 100); }, ""},
      {"other channel", [](Manifest& m) { m.channel = "experimental"; },
       "Manifest does not match the selected channel"},
      {"join preset",
       [](Manifest& m) {
         m.joinPreset = records::JoinPreset{"s", "h", 1, "lan"};
       },
       "Public releases do not support network presets"},
      {"publication date", [](Manifest& m) { m.publishedAt = "2026-01-01"; },
       "Invalid manifest publication date"},
      {"expiry date", [](Manifest& m) { m.expiresAt = "tomorrow"; },
       "Invalid manifest expiry date"},
      {"both dates bad", [](Manifest& m) { m.publishedAt = m.expiresAt = "x"; },
       "Invalid manifest publication date"},
      {"empty period", [](Manifest& m) { m.expiresAt = m.publishedAt; },
       "Invalid manifest validity period"},
      {"reversed period", [](Manifest& m) { std::swap(m.publishedAt, m.expiresAt); },
       "Invalid manifest validity period"},
      {"same instant through offsets",
       [](Manifest& m) {
         // 01:00 at +01:00 is 00:00 UTC, the same instant as the expiry below. The texts differ,
         // so the period must be compared as instants and not as strings.
         m.publishedAt = "2030-01-01T01:00:00+01:00";
         m.expiresAt = "2030-01-01T00:00:00Z";
       },
       "Invalid manifest validity period"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no change leaks into the next one.
    Manifest manifest = test_manifest({test_release("alpha", kOrigin)});
    c.change(manifest);
    EXPECT_EQ(outcome(manifest), c.expected) << c.name;
  }
  // Without an expected channel, either channel passes.
  Manifest experimental = test_manifest({}, "experimental");
  EXPECT_EQ(outcome(experimental, {std::nullopt, true}), "");
  EXPECT_EQ(outcome(experimental, {"experimental", true}), "");
  // The empty period fails with or without the clock.
  Manifest empty_period = test_manifest();
  // Contradicts itself whatever the time is, so switching the clock off does not excuse it.
  empty_period.expiresAt = empty_period.publishedAt;
  EXPECT_EQ(outcome(empty_period, {std::nullopt, false}), "Invalid manifest validity period");
}

TEST_F(VerifyEnvelope, PayloadThatIsNotAManifest) {
  // All these payloads are signed correctly, so they get past the signature and fail on reading: a
  // JSON array, no bytes at all, an undeclared member, and a second value after the first. White
  // space after the value is allowed, as the size test shows.
  EXPECT_EQ(outcome(sign_payload("[]", key_)), kUnsupportedSchema);
  EXPECT_EQ(outcome(sign_payload("", key_)), kUnsupportedSchema);
  std::string payload = test_support::manifest_json(test_manifest());
  // Inserts just before the closing brace, which keeps the payload valid JSON with one member too
  // many.
  payload.insert(payload.size() - 1, R"(,"undeclared":1)");
  EXPECT_EQ(outcome(sign_payload(payload, key_)), kUnsupportedSchema);
  std::string two_values = test_support::manifest_json(test_manifest()) + "{}";
  EXPECT_EQ(outcome(sign_payload(two_values, key_)), kUnsupportedSchema);
}

TEST_F(VerifyEnvelope, ClockWindow) {
  Manifest manifest = test_manifest();
  // Publication may lie up to 300 seconds ahead of the clock, the limit included: 300 s passes,
  // 301 s does not. Expiry gets no such allowance.
  manifest.publishedAt = format_rfc3339_utc(kNow + 300s);
  manifest.expiresAt = format_rfc3339_utc(kNow + 3600s);
  EXPECT_EQ(outcome(manifest), "");
  manifest.publishedAt = format_rfc3339_utc(kNow + 301s);
  EXPECT_EQ(outcome(manifest), kClockMessage);
  EXPECT_EQ(outcome(manifest, {"stable", false}), "");
  manifest.publishedAt = "2027-06-01T02:05:00+02:00";  // kNow + 300 s, written with an offset
  EXPECT_EQ(outcome(manifest), "");
  // One nanosecond past the limit is enough to fail, so fractions of a second must survive both
  // formatting and parsing.
  manifest.publishedAt = format_rfc3339_utc(kNow + 300s + 1ns);
  EXPECT_EQ(outcome(manifest), kClockMessage);

  // Moved well into the past so that the expiry dates below still follow it. Otherwise the
  // validity period would be refused before the clock mattered.
  manifest.publishedAt = "2026-01-01T00:00:00Z";
  // The period excludes its end: a manifest expiring exactly now is expired, one nanosecond later
  // it is still valid.
  manifest.expiresAt = format_rfc3339_utc(kNow);
  EXPECT_EQ(outcome(manifest), kClockMessage);
  manifest.expiresAt = format_rfc3339_utc(kNow + 1ns);
  EXPECT_EQ(outcome(manifest), "");
  manifest.expiresAt = "2027-01-01T00:00:00Z";  // long expired
  EXPECT_EQ(outcome(manifest), kClockMessage);
  EXPECT_EQ(outcome(manifest, {std::nullopt, false}), "");
}

TEST_F(VerifyEnvelope, ReleaseRules) {
  // The fixture adapter and protocol form a pair that validate_release accepts; the refusal is
  // added at the envelope level.
  auto fixture = test_release("alpha", kOrigin);
  fixture.adapter = "fixture";
  fixture.protocol = "fixture-v1";
  // Its URL is built for the experimental channel but is placed in a stable manifest.
  auto other_channel = test_release("alpha", kOrigin, "experimental");
  auto digest_differs = test_release("alpha", kOrigin);
  // A well-formed digest that passes the hash format rule, yet no longer matches the one in the
  // package URL.
  digest_differs.archiveSha256 = std::string(64, 'd');
  auto bad_title = test_release("alpha", kOrigin);
  bad_title.title = "";
  auto off_origin = test_release("alpha", "https://elsewhere.test");
  // Breaks two rules at once, an id already used by the release before it and an empty version, to
  // show which is reported.
  auto second_bad = test_release("beta", kOrigin);
  second_bad.version = "";
  struct Case {
    const char* name;
    std::vector<records::Release> games;
    const char* expected;
  };
  // The duplicate case puts another game between the two equal ids, so comparing neighbours only
  // would miss it.
  const Case cases[] = {
      {"release rule passed on", {bad_title}, "Release metadata exceeds its limits"},
      {"fixture adapter", {fixture}, "Test packages are disabled in the public launcher"},
      {"other channel's path", {other_channel}, "Unexpected release origin or channel"},
      {"other origin", {off_origin}, "Unexpected release origin or channel"},
      {"digest differs", {digest_differs}, "Package URL does not match its signed SHA-256"},
      {"duplicate ids",
       {test_release("alpha", kOrigin), test_release("beta", kOrigin),
        test_release("alpha", kOrigin)},
       "Manifest contains duplicate game IDs"},
      // Each release is checked completely before the next, so the repeated
      // id is reported only after the repeating release passed its own rules.
      {"repeat with own fault", {test_release("beta", kOrigin), second_bad}, "Invalid version"},
      {"first faulty release wins",
       {fixture, bad_title},
       "Test packages are disabled in the public launcher"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(test_manifest(c.games)), c.expected) << c.name;
  }
}

TEST_F(VerifyEnvelope, ProductionPolicyUsesTheBuildsOrigin) {
  // DISTRIBUTION_ORIGIN comes from the build, and a default TrustPolicy must accept it.
  Manifest manifest = test_manifest({test_release("alpha", DISTRIBUTION_ORIGIN)});
  auto result = verify_envelope(sign_manifest(manifest, key_).document, key_.public_key,
                                {"stable", true}, clock_, TrustPolicy{});
  EXPECT_TRUE(result) << result.error();
  // The same manifest fails under kPolicy, which shows that the origin is taken from the policy
  // passed in.
  EXPECT_EQ(outcome(manifest), "Unexpected release origin or channel");
}

}  // namespace
}  // namespace vantmoor::security
