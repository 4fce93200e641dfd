/*
 * Checks how an update feed is parsed and how an updater acts on the feed it fetches over HTTPS
 * from a loopback server. The parser is first tried alone on text. The fixture's check() then
 * takes the whole path, from a builder over the shared context through the endpoint and the
 * timeout to the request. A check ends in one of three ways: an error, a success without an
 * update, or a success with one. Tests steer it by scripting the server or by changing the context
 * before the call.
 */
#include "public_app/self_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "public_app/update_feed.h"
#include "support/loopback_server.h"

namespace vantmoor::app {
namespace {

using test_support::LoopbackServer;
using test_support::ScriptedResponse;

// The parser demands an absolute address. No server route is set up for it, as the tests read the
// feed and do not fetch the installer.
const std::string kUrl =
    "https://127.0.0.1/distribution/launcher/files/" + std::string(64, 'a') + "/setup.exe";

TEST(UpdateFeed, ReadsTheFourFields) {
  auto feed = parse_update_feed(R"( {"signature":"c2ln","url":")" + kUrl +
                                R"(","version":"0.2.8","notes":"n\u00e9"} )");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(*feed, (UpdateFeed{"0.2.8", "n\xC3\xA9", kUrl, "c2ln"}));
  auto without_notes =
      parse_update_feed(R"({"version":"0.2.8","url":")" + kUrl + R"(","signature":"c2ln"})");
  ASSERT_TRUE(without_notes) << without_notes.error();
  // Notes are optional: without the key the feed is still accepted and the field holds no value.
  EXPECT_FALSE(without_notes->notes);
}

TEST(UpdateFeed, StrictReading) {
  const std::string url = R"("url":")" + kUrl + R"(")";
  struct Case {
    std::string document;
    // Only the start of the message is compared, so its remaining text may change freely.
    std::string error_start;
  };
  // A repeated key is refused even when both values agree. The type is judged before the content:
  // version 8 fails as an integer, while "soon" passes as a string and then fails as a version.
  const Case cases[] = {
      {R"({"version":"0.2.8","signature":"s"})", "missing field `url`"},
      {R"({"version":"0.2.8",)" + url + "}", "missing field `signature`"},
      {"{" + url + R"(,"signature":"s"})", "missing field `version`"},
      {R"({"version":"0.2.8","version":"0.2.8",)" + url + R"(,"signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"0.2.8",)" + url + R"(,"signature":"s","extra":1})", "unknown field `extra`"},
      {R"({"version":"0.2.8",)" + url + R"(,"signature":"s","notes":5})", "invalid type: integer"},
      {R"({"version":8,)" + url + R"(,"signature":"s"})", "invalid type: integer"},
      {R"({"version":"soon",)" + url + R"(,"signature":"s"})",
       "version \"soon\" is not a semantic version"},
      {R"({"version":"0.2.8","url":"setup.exe","signature":"s"})",
       "url \"setup.exe\" is not an absolute address"},
      {R"({"version":"0.2.8",)" + url + R"(,"signature":"s"} x)", "trailing characters"},
      {R"(["0.2.8"])", "invalid type: sequence"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto feed = parse_update_feed(c.document);
    ASSERT_FALSE(feed) << c.document;
    EXPECT_TRUE(feed.error().starts_with(c.error_start)) << c.document << " -> " << feed.error();
  }
}

class SelfUpdaterTest : public ::testing::Test {
 protected:
  SelfUpdaterTest() {
    context.settings.pubkey = "k";
    // This lies between the two versions the feeds offer, 0.2.8 as an update and 0.2.6 as a
    // downgrade.
    context.current_version = "0.2.7";
    context.ca_file = LoopbackServer::ca_file().string();
  }

  // The wait timeout is far above a loopback answer's need, unless a case
  // waits it out on purpose.
  Result<std::optional<AvailableUpdate>> check(
      const std::string& endpoint, std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
    // Each call builds a new updater from the context, so a setting changed between two checks
    // takes effect in the second. A refused endpoint returns its error before any request is made.
    UpdaterBuilder builder(context);
    RETURN_IF_ERROR(builder.set_update_endpoints({endpoint}));
    builder.set_timeout(timeout);
    ASSIGN_OR_RETURN(Updater updater, builder.build());
    return updater.check_for_update();
  }

  // The server must speak HTTPS, because the builder refuses plain http addresses, even on
  // loopback.
  LoopbackServer server{LoopbackServer::Scheme::kHttps};
  UpdaterContext context;
};

TEST_F(SelfUpdaterTest, BuildNeedsAnHttpsEndpoint) {
  UpdaterBuilder builder(context);
  auto none = builder.build();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), UPDATER_NO_ENDPOINTS);
  auto http = builder.set_update_endpoints({"http://127.0.0.1/feed.json"});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), UPDATER_INSECURE_ENDPOINT);
  EXPECT_EQ(builder.build().error(), UPDATER_NO_ENDPOINTS) << "a refused list replaces nothing";
}

TEST_F(SelfUpdaterTest, FeedAnswers) {
  const std::string feed =
      R"({"version":"0.2.8","notes":null,"url":")" + kUrl + R"(","signature":"c2ln"})";
  server.serve_bytes("/feed.json", feed);
  auto found = check(server.url("/feed.json"));
  ASSERT_TRUE(found) << found.error();
  // The outer result says whether the check worked, the inner optional whether it found an update.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.8");

  ScriptedResponse no_content;
  // Status 204 is a successful check with nothing to offer, not an error.
  no_content.status = 204;
  server.script("/empty.json", no_content);
  auto empty = check(server.url("/empty.json"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);

  // The target holds a good feed with an update, so the 302 error shows that the redirect is not
  // followed.
  server.redirect("/moved.json", server.url("/feed.json"));
  EXPECT_EQ(check(server.url("/moved.json")).error(), "Update feed answered HTTP 302");

  // One byte over the limit is enough. The body is only blanks, so the size has to be judged
  // before the parser could complain.
  server.serve_bytes("/huge.json", std::string(UPDATE_FEED_SIZE_LIMIT + 1, ' '));
  EXPECT_EQ(check(server.url("/huge.json")).error(), "Update feed is larger than 1048576 bytes");
  ScriptedResponse huge_unannounced;
  huge_unannounced.body = std::string(UPDATE_FEED_SIZE_LIMIT + 1, ' ');
  // Chunked framing states no total length up front, so the limit must also hold for the bytes
  // counted as they arrive.
  huge_unannounced.framing = ScriptedResponse::Framing::kChunked;
  server.script("/huge-chunked.json", huge_unannounced);
  EXPECT_EQ(check(server.url("/huge-chunked.json")).error(),
            "Update feed is larger than 1048576 bytes");

  server.serve_bytes("/bad.json", "{}");
  EXPECT_TRUE(check(server.url("/bad.json")).error().starts_with("Invalid update feed: missing"));

  ScriptedResponse stalled;
  // The server holds back even the status line, so the short timeout is what ends this check.
  stalled.stall_before_head = true;
  server.script("/stalled.json", stalled);
  EXPECT_EQ(check(server.url("/stalled.json"), std::chrono::seconds(2)).error(),
            "Update feed request timed out");
  // Lets the held answer go before the fixture takes the server down.
  server.release_stalls();
}

TEST_F(SelfUpdaterTest, DowngradesCountOnlyWhenAllowed) {
  server.serve_bytes("/feed.json",
                     R"({"version":"0.2.6","url":")" + kUrl + R"(","signature":"c2ln"})");
  auto older = check(server.url("/feed.json"));
  ASSERT_TRUE(older) << older.error();
  // An older version is a success without an update. The same feed counts once downgrades are
  // allowed.
  EXPECT_FALSE(*older);
  context.settings.allow_downgrades = true;
  auto allowed = check(server.url("/feed.json"));
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_TRUE(*allowed);
}

TEST_F(SelfUpdaterTest, InstallerArgumentsPerMode) {
  context.launcher_arguments = {"--x"};
  struct Case {
    std::optional<UpdaterInstallerSettings> installer;
    std::vector<std::string> arguments;
  };
  // The launcher's own arguments follow `/ARGS`, and the extra installer arguments come last.
  // Without installer settings the list starts with `/P`; quiet mode starts with `/S`; basic UI
  // has no mode switch and also drops `/R`.
  const Case cases[] = {
      {std::nullopt, {"/P", "/UPDATE", "/R", "/ARGS", "--x"}},
      {UpdaterInstallerSettings{{"--extra"}, InstallMode::kQuiet},
       {"/S", "/UPDATE", "/R", "/ARGS", "--x", "--extra"}},
      {UpdaterInstallerSettings{{}, InstallMode::kBasicUi}, {"/UPDATE", "/ARGS", "--x"}},
  };
  for (const Case& c : cases) {
    context.settings.installer = c.installer;
    UpdaterBuilder builder(context);
    // No request is sent here; the endpoint is set only because build() fails without one.
    ASSERT_TRUE(builder.set_update_endpoints({"https://127.0.0.1/feed.json"}));
    auto updater = builder.build();
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->installer_arguments(), c.arguments);
  }
}

}  // namespace
}  // namespace vantmoor::app
