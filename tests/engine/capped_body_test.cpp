#include "engine/capped_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace vantmoor::engine {
namespace {

using test_support::LoopbackServer;
using test_support::ScriptedResponse;
using Framing = ScriptedResponse::Framing;

constexpr std::uint64_t kMiB = 1048576;
// What one read of the body may add beyond the bytes kept.
constexpr std::uint64_t kOneRead = 131072;

std::string patterned(std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// A body is read up to the bound and no further, and the buffer that holds it
// never grew past the bound plus one read: a buffer grown step by step would
// have reserved about twice the bytes it keeps.
TEST(ReadBodyUpTo, StopsAtTheBoundInABufferThatNeverGrewPastIt) {
  struct Case {
    const char* name;
    Framing framing;
    std::uint64_t sent;
    std::optional<std::uint64_t> declared;
    std::uint64_t most;
    std::uint64_t kept;
  };
  const std::vector<Case> cases = {
      {"no length, more than the bound",
       Framing::kCloseDelimited,
       3 * kMiB,
       {},
       kMiB + 1,
       kMiB + 1},
      {"chunked, more than the bound", Framing::kChunked, 3 * kMiB, {}, kMiB + 1, kMiB + 1},
      {"chunked, less than the bound", Framing::kChunked, kMiB / 2 + 3, {}, kMiB + 1, kMiB / 2 + 3},
      {"declared, within the bound", Framing::kContentLength, kMiB / 2, kMiB / 2, kMiB + 1,
       kMiB / 2},
  };
  LoopbackServer server;
  auto client = platform::HttpClient::create({});
  ASSERT_TRUE(client) << client.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = patterned(c.sent);
    ScriptedResponse answer;
    answer.body = sent;
    answer.framing = c.framing;
    answer.declared_length = c.declared;
    server.script("/body", answer);
    auto response = client->get(server.url("/body"), {});
    ASSERT_TRUE(response) << response.error();
    auto body = read_body_up_to(**response, c.most);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->size(), c.kept);
    EXPECT_TRUE(*body == std::string_view(sent).substr(0, c.kept)) << "the bytes as sent";
    EXPECT_LE(body->capacity(), c.most + kOneRead);
  }
}

TEST(ReadBodyUpTo, ABodyShorterThanDeclaredIsAFailedRead) {
  LoopbackServer server;
  ScriptedResponse answer;
  answer.body = patterned(100);
  answer.declared_length = 1000;
  server.script("/short", answer);
  auto client = platform::HttpClient::create({});
  ASSERT_TRUE(client) << client.error();
  auto response = client->get(server.url("/short"), {});
  ASSERT_TRUE(response) << response.error();
  EXPECT_FALSE(read_body_up_to(**response, kMiB));
}

}  // namespace
}  // namespace vantmoor::engine
