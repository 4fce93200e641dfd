#include "common/whatwg_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vantmoor::url {
namespace {

// Tabs and newlines count for nothing anywhere in a URL, the scheme included.
bool is_http_scheme(const std::string& text) {
  std::string lower;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r')
      lower += static_cast<char>(std::tolower(c));
    if (lower.size() == 6)
      break;
  }
  return lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0;
}

std::string trim_leading_controls(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20)
    ++i;
  return text.substr(i);
}

// Runs the WHATWG conformance data on every case that concerns http(s):
// a base of http(s), or no base and an http(s) input. Cases that the
// standard resolves to another scheme (ftp:, file:, mailto:, "a:" ...) are
// skipped: this parser refuses every scheme but http and https by design.
// Hosts that UTS #46 maps but IDNA2008 (libidn2) disallows are refused: the
// parser is stricter there, never more lenient.
const char* const kRefusedByIdna2008[] = {"https://%e2%98%83"};

TEST(WhatwgUrl, ConformanceDataForHttpSchemes) {
  std::ifstream file(VANTMOOR_TESTDATA_DIR "/url/urltestdata.json", std::ios::binary);
  ASSERT_TRUE(file) << "missing url conformance data";
  std::stringstream text;
  text << file.rdbuf();
  auto cases = nlohmann::json::parse(text.str());

  int checked = 0;
  int skipped = 0;
  for (const auto& c : cases) {
    if (!c.is_object())
      continue;
    const std::string input = c["input"];
    const bool has_base = !c["base"].is_null();
    const std::string base_text = has_base ? c["base"].get<std::string>() : "";
    if (has_base ? !is_http_scheme(base_text) : !is_http_scheme(trim_leading_controls(input))) {
      continue;
    }
    const bool must_fail = c.value("failure", false) ||
                           std::find(std::begin(kRefusedByIdna2008), std::end(kRefusedByIdna2008),
                                     input) != std::end(kRefusedByIdna2008);
    if (!must_fail && !is_http_scheme(c["protocol"].get<std::string>())) {
      ++skipped;
      continue;
    }
    std::optional<Url> parsed;
    if (has_base) {
      auto base = parse(base_text);
      ASSERT_TRUE(base) << "base " << base_text;
      parsed = parse(input, *base);
    } else {
      parsed = parse(input);
    }
    ++checked;
    std::string where = "input <" + input + "> base <" + base_text + ">";
    if (must_fail) {
      EXPECT_FALSE(parsed) << where << " gave " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << where << " failed, expected " << c["href"].get<std::string>();
      continue;
    }
    EXPECT_EQ(parsed->href(), c["href"].get<std::string>()) << where;
    EXPECT_EQ(parsed->username, c["username"].get<std::string>()) << where;
    EXPECT_EQ(parsed->password, c["password"].get<std::string>()) << where;
    EXPECT_EQ(parsed->host, c["hostname"].get<std::string>()) << where;
    EXPECT_EQ(parsed->port ? std::to_string(*parsed->port) : "", c["port"].get<std::string>())
        << where;
    EXPECT_EQ(parsed->pathname(), c["pathname"].get<std::string>()) << where;
  }
  EXPECT_EQ(checked, 446);
  EXPECT_EQ(skipped, 36);
}

TEST(WhatwgUrl, ResolvesRedirectLocations) {
  auto base = parse("https://cdn.example.com/distribution/stable/files/abc/game.zip?x=1#top");
  ASSERT_TRUE(base);
  struct Case {
    const char* location;
    const char* href;
  };
  const Case cases[] = {
      {"https://mirror.example.net/g.zip", "https://mirror.example.net/g.zip"},
      {"//other.example.org/a", "https://other.example.org/a"},
      {"/root/x.zip", "https://cdn.example.com/root/x.zip"},
      {"next.zip", "https://cdn.example.com/distribution/stable/files/abc/next.zip"},
      {"../../x", "https://cdn.example.com/distribution/stable/x"},
      {"?y=2", "https://cdn.example.com/distribution/stable/files/abc/game.zip?y=2"},
      {"", "https://cdn.example.com/distribution/stable/files/abc/game.zip?x=1"},
      {"http://127.0.0.1:8080/p", "http://127.0.0.1:8080/p"},
  };
  for (const auto& c : cases) {
    auto resolved = parse(c.location, *base);
    ASSERT_TRUE(resolved) << c.location;
    EXPECT_EQ(resolved->href(), c.href) << c.location;
  }
  EXPECT_FALSE(parse("ftp://example.com/x", *base));
  EXPECT_FALSE(parse("file:///etc/passwd", *base));
}

TEST(WhatwgUrl, KeepsEmptyQueryAndFragmentApartFromAbsentOnes) {
  auto bare = parse("https://h/p");
  auto empty = parse("https://h/p?#");
  ASSERT_TRUE(bare && empty);
  EXPECT_FALSE(bare->query || bare->fragment);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  EXPECT_EQ(empty->href(), "https://h/p?#");
}

// Each part of a URL has its own set of bytes to percent-encode; the
// apostrophe is encoded only in the query of http(s) URLs.
TEST(WhatwgUrl, PercentEncodesEachPartWithItsOwnSet) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"http://h/a'b", "http://h/a'b"},
      {"http://u'x:p'y@h/", "http://u'x:p'y@h/"},
      {"http://h/?a'b", "http://h/?a%27b"},
      {"http://h/#a'b", "http://h/#a'b"},
      {"http://h/a b`{}^?c d`{}^#e f`{}^", "http://h/a%20b%60%7B%7D%5E?c%20d`{}^#e%20f%60{}^"},
      {"http://u;=[]|:p@h/", "http://u%3B%3D%5B%5D%7C:p@h/"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.input);
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(parsed->href(), c.href) << c.input;
  }
}

}  // namespace
}  // namespace vantmoor::url
