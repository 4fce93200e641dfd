/*
 * Pins down which release addresses, identifiers and host names are accepted, along with the exact
 * error texts. Table rows pair an input with its outcome, and an empty expected error means the
 * input passes. The address checks return a result that holds either an error or something useful:
 * the parsed URL, or the digest found in the path. The content-address table runs against a
 * made-up origin, and a separate test ties the default policy to the build's own host.
 */
#include "security/address_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "security/endpoint_text.h"
#include "security/identifier.h"

namespace vantmoor::security {
namespace {

// Overrides the default origin so the table below does not depend on the host a build is
// configured with.
const TrustPolicy kPolicy{"https://dist.test"};
// Sixty-four lower-case hex digits, the length of a SHA-256 digest. Rows below shorten it or
// change its case to break one rule at a time.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ReleaseUrl, Table) {
  // This message covers text that does not parse and schemes other than HTTP and HTTPS, such as
  // ftp. The longer one below is for URLs that parse but break a rule.
  constexpr const char* kInvalid = "Release URL is invalid";
  constexpr const char* kPolicyFailure =
      "Release URLs must use HTTPS (literal loopback HTTP is allowed for local tests) and contain "
      "no credentials";
  struct Case {
    const char* url;
    const char* expected;  // "" when accepted
  };
  const Case cases[] = {
      {"https://dist.test/feed.json", ""},
      {"https://dist.test/feed.json?x=1", ""},
      {"HTTPS://Dist.Test:443/a", ""},
      {"http://127.0.0.1:8080/p.zip", ""},
      {"http://[::1]/p.zip", ""},
      {"http://0x7f.1/p.zip", ""},  // parsed to 127.0.0.1
      {"http://localhost/p.zip", kPolicyFailure},
      {"http://127.0.0.2/p.zip", kPolicyFailure},
      {"http://dist.test/p.zip", kPolicyFailure},
      {"https://user@dist.test/", kPolicyFailure},
      {"https://:secret@dist.test/", kPolicyFailure},
      {"https://dist.test/#", kPolicyFailure},
      {"https://dist.test/#frag", kPolicyFailure},
      {"ftp://dist.test/", kInvalid},
      {"/relative/path", kInvalid},
      {"https://", kInvalid},
      {"https://exa mple.com/", kInvalid},
      {"https://[::1/", kInvalid},
  };
  for (const auto& c : cases) {
    auto result = check_release_url(c.url);
    EXPECT_EQ(result ? "" : result.error(), c.expected) << c.url;
  }
  // The returned URL is normalised: scheme and host in lower case, and port 443 dropped as the
  // HTTPS default.
  auto parsed = check_release_url("HTTPS://Dist.Test:443/a");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->href(), "https://dist.test/a");
}

TEST(ContentAddress, Table) {
  // Reported when scheme, host or channel differ, and also when nothing follows the digest. Once
  // that part matches, faults in the digest or file name give the second message.
  constexpr const char* kOrigin = "Unexpected release origin or channel";
  constexpr const char* kBad = "Invalid content-addressed release URL";
  const std::string stable = "https://dist.test/distribution/stable/files/";
  struct Case {
    std::string address;
    const char* expected;
  };
  // File names may have 128 characters including the ending: 124 letters plus ".zip" pass, 125 do
  // not. The upper-case row swaps the first 16 digits and keeps the length at 64, so only the case
  // is wrong. "con.zip" fits the pattern but is refused with its own message, as CON is a Windows
  // device name even with an extension.
  const Case cases[] = {
      {stable + kDigest + "/game.zip", ""},
      {stable + kDigest + "/Game_1.2-x.zip", ""},
      {"https://dist.test/distribution/experimental/files/" + kDigest + "/game.zip", kOrigin},
      {"https://other.test/distribution/stable/files/" + kDigest + "/game.zip", kOrigin},
      {"http://dist.test/distribution/stable/files/" + kDigest + "/game.zip", kOrigin},
      {stable + kDigest, kOrigin},
      {stable + kDigest.substr(1) + "/game.zip", kBad},
      {stable + "0123456789ABCDEF" + kDigest.substr(16) + "/game.zip", kBad},
      {stable + kDigest + "/", kBad},
      {stable + kDigest + "/game.ZIP", kBad},
      {stable + kDigest + "/game.zip?x=1", kBad},
      {stable + kDigest + "/game.zip#x", kBad},
      {stable + kDigest + "/-game.zip", kBad},
      {stable + kDigest + "/a/game.zip", kBad},
      {stable + kDigest + "/" + std::string(125, 'g') + ".zip", kBad},
      {stable + kDigest + "/" + std::string(124, 'g') + ".zip", ""},
      {stable + kDigest + "/con.zip", "Package contains a reserved Windows filename"},
  };
  for (const auto& c : cases) {
    auto result = check_content_address(c.address, "stable", ".zip", kPolicy);
    EXPECT_EQ(result ? "" : result.error(), c.expected) << c.address;
    if (result) {
      // Success yields the digest taken from the path, not the address.
      EXPECT_EQ(*result, kDigest);
    }
  }
  // The launcher installer uses its own segment and ending.
  EXPECT_TRUE(check_content_address(
      "https://dist.test/distribution/launcher/files/" + kDigest + "/setup.exe", "launcher", ".exe",
      kPolicy));
  // A file name must begin with a letter or digit.
  EXPECT_FALSE(check_content_address(stable + kDigest + "/.zip", "stable", ".zip", kPolicy));
}

TEST(ContentAddress, ProductionOriginIsTheBuildsDistributionHost) {
  EXPECT_EQ(DISTRIBUTION_ORIGIN, std::string("https://") + build::kDistributionHost);
  EXPECT_EQ(TrustPolicy{}.distribution_origin, DISTRIBUTION_ORIGIN);
  EXPECT_TRUE(check_content_address(
      DISTRIBUTION_ORIGIN + "/distribution/stable/files/" + kDigest + "/game.zip", "stable", ".zip",
      TrustPolicy{}));
}

TEST(Identifier, Table) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Eighty characters is the limit and 81 fails. A leading dot, a space, a slash and non-ASCII
  // letters are refused.
  const Case cases[] = {
      {"1.0.0-beta_2", true},        {"Game-1", true},
      {std::string(80, 'a'), true},  {"", false},
      {std::string(81, 'a'), false}, {".hidden", false},
      {"1.0 beta", false},           {"a/b", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto result = check_identifier(c.text, "version");
    EXPECT_EQ(result.ok(), c.ok) << c.text;
    if (!result) {
      // The second argument only labels the error, so "version" gives "Invalid version".
      EXPECT_EQ(result.error(), "Invalid version");
    }
  }
}

TEST(HostLabel, Table) {
  EXPECT_FALSE(has_invalid_host_label("play.example.com"));
  EXPECT_FALSE(has_invalid_host_label("a-b.c9"));
  // A label may have up to 63 characters, the DNS limit; 64 is tested below.
  EXPECT_FALSE(has_invalid_host_label(std::string(63, 'x')));
  // The final dot leaves an empty last label, which is invalid just like the gap in "play..com".
  EXPECT_TRUE(has_invalid_host_label("play.example.com."));
  EXPECT_TRUE(has_invalid_host_label("-play.example.com"));
  EXPECT_TRUE(has_invalid_host_label("play-.example.com"));
  EXPECT_TRUE(has_invalid_host_label("play..com"));
  EXPECT_TRUE(has_invalid_host_label(std::string(64, 'x') + ".com"));
  EXPECT_TRUE(has_invalid_host_label(""));
  EXPECT_TRUE(has_invalid_host_label("under_score.com"));
  // Brackets and colons are not label characters, so an IPv6 literal fails this check.
  EXPECT_TRUE(has_invalid_host_label("[::1]"));
}

TEST(ExpandChannel, ReplacesEveryPlaceholder) {
  EXPECT_EQ(expand_channel("https://h/distribution/{channel}/feed.json", "stable"),
            "https://h/distribution/stable/feed.json");
  EXPECT_EQ(expand_channel("{channel}/{channel}", "experimental"), "experimental/experimental");
  EXPECT_EQ(expand_channel("https://h/feed.json", "stable"), "https://h/feed.json");
  // Only the inner {channel} is replaced, the outer braces stay, and the value goes in without URL
  // encoding.
  EXPECT_EQ(expand_channel("{{channel}}", "a b"), "{a b}");
  // Inserted text is not searched again; otherwise a channel named like the placeholder would
  // never stop expanding.
  EXPECT_EQ(expand_channel("{channel}", "{channel}"), "{channel}");
}

}  // namespace
}  // namespace vantmoor::security
