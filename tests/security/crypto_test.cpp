#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "security/crypto_base64.h"
#include "security/crypto_ed25519.h"

namespace vantmoor::security {
namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

Ed25519PublicKey key_from_hex(const std::string& hex) {
  std::string bytes = from_hex(hex);
  Ed25519PublicKey key{};
  EXPECT_EQ(bytes.size(), key.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

nlohmann::json read_testdata(const std::string& name) {
  std::ifstream file(std::string(VANTMOOR_TESTDATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(Base64, AcceptsOnlyCanonicalStandardText) {
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("Zg=="), "f");
  EXPECT_EQ(decode_base64("Zm8="), "fo");
  EXPECT_EQ(decode_base64("Zm9v"), "foo");
  EXPECT_EQ(decode_base64("+/+/"), "\xfb\xff\xbf");
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // too much padding
      "Zm9v====",  // padding after a full group
      "Z===",      // one symbol cannot carry a byte
      "Zh==",      // leftover bits not zero
      "Zm9=",      // leftover bits not zero
      "Zg==Zg==",  // padding inside
      "Zm9v\n",    // line break
      " Zm9v",     // white space
      "Zm 9v",     // blank inside
      "Zm9v\r\n",  // line break at end
      "-_-_",      // URL-safe alphabet
      "Zm9*",      // outside the alphabet
  };
  for (const char* text : refused)
    EXPECT_FALSE(decode_base64(text)) << text;
  for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\x00\xff\x10"}) {
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
  }
}

TEST(Ed25519, WycheproofVectors) {
  auto data = read_testdata("ed25519/wycheproof_ed25519_test.json");
  int valid = 0;
  int invalid = 0;
  for (const auto& group : data["testGroups"]) {
    Ed25519PublicKey key = key_from_hex(group["publicKey"]["pk"]);
    EXPECT_TRUE(is_curve_point(key));
    for (const auto& test : group["tests"]) {
      bool expected = test["result"] == "valid";
      bool accepted = verify_ed25519(key, from_hex(test["sig"]), from_hex(test["msg"]));
      EXPECT_EQ(accepted, expected) << "tcId " << test["tcId"] << ": " << test["comment"];
      (expected ? valid : invalid)++;
    }
  }
  EXPECT_EQ(valid, 88);
  EXPECT_EQ(invalid, 63);
}

// The small-order and non-canonical cases. Strict verification accepts only
// case 3 (mixed-order A and R, passing the cofactorless equation). It
// refuses: 0-2 (small-order A and/or R), 4 (passes only the cofactored
// equation), 5 (fails the cofactorless one), 6-7 (s not below the group
// order), 8-9 (non-canonical small-order R) and 10-11 (non-canonical
// small-order A, which is not even a curve point encoding).
TEST(Ed25519, SmallOrderAndNonCanonicalCases) {
  auto cases = read_testdata("ed25519/speccheck_cases.json");
  ASSERT_EQ(cases.size(), 12u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Ed25519PublicKey key = key_from_hex(cases[i]["pub_key"]);
    bool accepted =
        verify_ed25519(key, from_hex(cases[i]["signature"]), from_hex(cases[i]["message"]));
    EXPECT_EQ(accepted, i == 3) << "case " << i;
    EXPECT_EQ(is_curve_point(key), i < 10) << "case " << i;
  }
}

TEST(Ed25519, CurvePointDecoding) {
  auto y_key = [](std::uint8_t low, std::uint8_t high) {
    Ed25519PublicKey key{};
    key[0] = low;
    key[31] = high;
    return key;
  };
  EXPECT_TRUE(is_curve_point(y_key(1, 0)));      // identity: small order, still a point
  EXPECT_FALSE(is_curve_point(y_key(1, 0x80)));  // x = 0 with the sign bit set
  EXPECT_TRUE(is_curve_point(y_key(3, 0)));
  EXPECT_FALSE(is_curve_point(y_key(2, 0)));  // (y^2-1)/(dy^2+1) has no square root
  Ed25519PublicKey p_itself;                  // y = p = 2^255 - 19: not canonical
  p_itself.fill(0xFF);
  p_itself[0] = 0xED;
  p_itself[31] = 0x7F;
  EXPECT_FALSE(is_curve_point(p_itself));
  EXPECT_FALSE(verify_ed25519(y_key(1, 0), std::string(63, '\0'), "m"));
}

}  // namespace
}  // namespace vantmoor::security
