// The whole trust policy of a signed feed under a fixed test key. The first
// byte chooses the form of the rest: an envelope document as received (the
// signature must hold, which fuzzed bytes rarely manage), or a payload that
// this target signs itself, so that the manifest and release rules behind the
// signature are reached. An accepted feed must verify the same way again and
// every release in it must pass the release rules on its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/clock.h"
#include "security/envelope_verification.h"
#include "security/release_rules.h"
#include "support/test_signing.h"

namespace {

using namespace vantmoor;

const test_support::TestKey& key() {
  static const test_support::TestKey made = test_support::make_test_key(7);
  return made;
}

const security::TrustPolicy kPolicy{"https://distribution.example"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const bool sign_it = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string document =
      sign_it ? test_support::sign_payload(rest, key()) : std::string(rest);

  // Inside the validity period of the seed feeds (2026 to 2036).
  static const platform::FixedClock clock(
      std::chrono::sys_days(std::chrono::year(2030) / std::chrono::January / 1));
  const security::EnvelopeCheck check{.expected_channel = std::nullopt, .check_clock = true};
  auto manifest = security::verify_envelope(document, key().public_key, check, clock, kPolicy);
  if (!manifest)
    return 0;
  auto again = security::verify_envelope(document, key().public_key, check, clock, kPolicy);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *manifest);
  for (const auto& release : manifest->games)
    FUZZ_CHECK(security::validate_release(release, kPolicy).ok());
  return 0;
}
